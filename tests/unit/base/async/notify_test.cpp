#include "base/async/notify.h"

#include <gtest/gtest.h>

#include <semaphore>
#include <thread>

#include "base/async/runtime.h"
#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;
using Woken = std::expected<void, AsyncError>;

awaitable<Woken> wait_of(Notify& n) { co_return co_await n.wait(); }
awaitable<Woken> wait_ticket(Notify& n, Notify::Ticket t) { co_return co_await n.wait(t); }

TEST(Notify, NotifyOneWithoutWaitersKeepsExactlyOnePermit) {
  Loop loop;
  Notify n;
  n.notify_one();
  n.notify_one();
  auto first = loop.start(wait_of(n));
  loop.settle();
  EXPECT_TRUE(first->has_value());
  auto second = loop.start(wait_of(n));
  loop.settle();
  EXPECT_FALSE(second->has_value());
  n.notify_one();
  loop.settle();
  EXPECT_TRUE(second->has_value());
}

TEST(Notify, NotifyWaitersWakesAllCurrentWaitersAndKeepsNothing) {
  Loop loop;
  Notify n;
  auto a = loop.start(wait_of(n));
  auto b = loop.start(wait_of(n));
  loop.settle();
  n.notify_waiters();
  loop.settle();
  EXPECT_TRUE(a->has_value() && b->has_value());
  auto late = loop.start(wait_of(n));
  loop.settle();
  EXPECT_FALSE(late->has_value());
  n.notify_one();
  loop.settle();
  EXPECT_TRUE(late->has_value());
}

TEST(Notify, TicketTakenBeforeNotifyWaitersCatchesIt) {
  Loop loop;
  Notify n;
  auto ticket = n.ticket();
  n.notify_waiters();  // between the check and the wait
  auto w = loop.start(wait_ticket(n, ticket));
  loop.settle();
  EXPECT_TRUE(w->has_value());
  auto stale = loop.start(wait_ticket(n, n.ticket()));
  loop.settle();
  EXPECT_FALSE(stale->has_value());
  n.notify_waiters();
  loop.settle();
  EXPECT_TRUE(stale->has_value());
}

TEST(Notify, CancelledWaiterDoesNotSwallowTheWakeUp) {
  Loop loop;
  Notify n;
  boost::asio::cancellation_signal cancel;
  auto a = loop.start(wait_of(n), cancel.slot());
  loop.settle();
  auto b = loop.start(wait_of(n));
  loop.settle();
  cancel.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  EXPECT_EQ(a->value().error(), AsyncError::Cancelled);
  n.notify_one();
  loop.settle();
  ASSERT_TRUE(b->has_value());
  EXPECT_TRUE(b->value().has_value());

  // With nobody left waiting, the next notify_one is kept for the next wait.
  boost::asio::cancellation_signal cancel_c;
  auto c = loop.start(wait_of(n), cancel_c.slot());
  loop.settle();
  cancel_c.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  ASSERT_TRUE(c->has_value());
  EXPECT_EQ(c->value().error(), AsyncError::Cancelled);
  n.notify_one();
  auto d = loop.start(wait_of(n));
  loop.settle();
  EXPECT_TRUE(d->has_value());
}

// Ping-pong between a plain thread and a coroutine on the runtime: every notify_one must
// wake the coroutine whether it lands before or after the coroutine starts waiting.
TEST(Notify, NoWakeUpIsLostAcrossThreads) {
  constexpr int kRounds = 2000;
  Runtime rt(4, 1);
  Notify ping;
  std::counting_semaphore<> pong(0);
  int seen = 0;
  rt.spawn([](Notify& ping, std::counting_semaphore<>& pong, int& seen) -> awaitable<void> {
    for (int i = 0; i < kRounds; ++i) {
      if (!co_await ping.wait()) co_return;
      ++seen;
      pong.release();
    }
  }(ping, pong, seen));
  int answered = 0;
  for (int i = 0; i < kRounds; ++i) {
    ping.notify_one();
    // Generous bound: it only turns a lost wake-up into a failure instead of a hang.
    if (!pong.try_acquire_for(std::chrono::seconds(30))) break;
    ++answered;
  }
  EXPECT_EQ(answered, kRounds);
  rt.stop();
  EXPECT_EQ(seen, kRounds);
}

}  // namespace
}  // namespace qv::async
