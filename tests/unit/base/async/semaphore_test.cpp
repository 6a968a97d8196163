#include "base/async/semaphore.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;
using Acquired = std::expected<Semaphore::Permit, AsyncError>;

awaitable<Acquired> acquire_of(Semaphore& s, std::uint64_t n) { co_return co_await s.acquire(n); }

TEST(Semaphore, LargeRequestAtTheHeadIsNotOvertakenBySmallerOnes) {
  Loop loop;
  Semaphore s(0);
  auto big = loop.start(acquire_of(s, 3));
  loop.settle();
  auto small = loop.start(acquire_of(s, 1));
  loop.settle();

  s.add_permits(1);
  loop.settle();
  EXPECT_FALSE(big->has_value());
  EXPECT_FALSE(small->has_value());
  EXPECT_FALSE(s.try_acquire(1));  // nor by try_acquire while others wait

  s.add_permits(2);
  loop.settle();
  ASSERT_TRUE(big->has_value());
  EXPECT_EQ(big->value()->count(), 3u);
  EXPECT_FALSE(small->has_value());

  big->reset();  // gives 3 back
  loop.settle();
  ASSERT_TRUE(small->has_value());
  EXPECT_EQ(s.available_permits(), 2u);
}

// A waiter woken by a release resumes after the release returns, never inside it: a caller that
// releases under a lock of its own must not have the woken task take that lock on its stack.
TEST(Semaphore, AWokenWaiterResumesAfterTheReleaseReturns) {
  Loop loop;
  Semaphore s(1);
  auto first = s.try_acquire(1);
  ASSERT_TRUE(first.has_value());
  auto waiter = loop.start(acquire_of(s, 1));
  loop.settle();
  ASSERT_FALSE(waiter->has_value());

  bool resumed_inside_release = true;
  boost::asio::post(loop.executor(), [&] {
    first->release();
    resumed_inside_release = waiter->has_value();
  });
  loop.settle();
  EXPECT_FALSE(resumed_inside_release);
  ASSERT_TRUE(waiter->has_value());
  EXPECT_TRUE(waiter->value().has_value());
}

TEST(Semaphore, CancelledWaiterTakesNoPermitAndUnblocksThoseBehind) {
  Loop loop;
  Semaphore s(1);
  boost::asio::cancellation_signal cancel;
  auto big = loop.start(acquire_of(s, 2), cancel.slot());
  loop.settle();
  auto small = loop.start(acquire_of(s, 1));
  loop.settle();
  EXPECT_FALSE(small->has_value());

  cancel.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  ASSERT_TRUE(big->has_value());
  EXPECT_EQ(big->value().error(), AsyncError::Cancelled);
  ASSERT_TRUE(small->has_value());
  ASSERT_TRUE(small->value().has_value());
  EXPECT_EQ(s.available_permits(), 0u);
  small->reset();
  EXPECT_EQ(s.available_permits(), 1u);
}

TEST(Semaphore, CancelAfterTheGrantKeepsThePermitCountExact) {
  Loop loop;
  Semaphore s(0);
  boost::asio::cancellation_signal cancel;
  auto a = loop.start(acquire_of(s, 1), cancel.slot());
  loop.settle();
  s.add_permits(1);  // granted, not yet resumed
  cancel.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  ASSERT_TRUE(a->has_value());
  ASSERT_TRUE(a->value().has_value());
  EXPECT_EQ(s.available_permits(), 0u);
  a->reset();
  EXPECT_EQ(s.available_permits(), 1u);
}

TEST(Semaphore, CloseWakesWaitersAndRefusesLaterAcquires) {
  Loop loop;
  Semaphore s(0);
  auto a = loop.start(acquire_of(s, 1));
  loop.settle();
  s.close();
  loop.settle();
  ASSERT_TRUE(a->has_value());
  EXPECT_EQ(a->value().error(), AsyncError::Closed);
  auto b = loop.start(acquire_of(s, 1));
  loop.settle();
  EXPECT_EQ(b->value().error(), AsyncError::Closed);
  EXPECT_EQ(s.try_acquire(1).error(), TryAcquireError::Closed);
  EXPECT_TRUE(s.is_closed());
}

TEST(Semaphore, PermitsCanBeAddedForgottenAndWithdrawn) {
  Semaphore s(5);
  {
    auto p = s.try_acquire(2);
    ASSERT_TRUE(p);
    EXPECT_EQ(s.available_permits(), 3u);
    p->forget();  // not given back
  }
  EXPECT_EQ(s.available_permits(), 3u);
  EXPECT_EQ(s.forget_permits(2), 2u);
  EXPECT_EQ(s.forget_permits(10), 1u);  // only what is free
  EXPECT_EQ(s.available_permits(), 0u);
  EXPECT_EQ(s.try_acquire(1).error(), TryAcquireError::NoPermits);
  s.add_permits(4);
  {
    auto p = s.try_acquire(4);
    ASSERT_TRUE(p);
    Semaphore::Permit moved = std::move(*p);
    EXPECT_EQ(p->count(), 0u);
    EXPECT_EQ(moved.count(), 4u);
  }
  EXPECT_EQ(s.available_permits(), 4u);
}

// Waiters that are functions queue with parked coroutines in one arrival order, never run inside
// the call that grants them, hold their permits until they drop them, and are woken by a close.
TEST(Semaphore, FunctionWaitersShareTheQueueWithCoroutines) {
  Loop loop;
  Semaphore s(1);
  std::vector<std::string> order;
  std::optional<Semaphore::Permit> kept;
  s.acquire_then(1, loop.executor(), [&](Acquired got) {
    ASSERT_TRUE(got);
    order.push_back("first");
    kept = std::move(*got);
  });
  EXPECT_TRUE(order.empty());  // granted at once, but run from the loop
  loop.settle();
  ASSERT_EQ(order, std::vector<std::string>{"first"});

  auto coroutine = loop.start(acquire_of(s, 1));
  loop.settle();
  bool second_ran = false;
  s.acquire_then(1, loop.executor(), [&](Acquired got) {
    second_ran = true;
    EXPECT_TRUE(got);
  });
  loop.settle();
  EXPECT_FALSE(coroutine->has_value());
  EXPECT_FALSE(second_ran);

  kept.reset();  // to the coroutine, which came first
  loop.settle();
  ASSERT_TRUE(coroutine->has_value());
  EXPECT_FALSE(second_ran);
  coroutine->reset();  // to the function; its permit goes back as the function ends
  loop.settle();
  EXPECT_TRUE(second_ran);
  EXPECT_EQ(s.available_permits(), 1u);

  auto held = s.try_acquire(1);
  ASSERT_TRUE(held);
  std::optional<AsyncError> woken;
  s.acquire_then(1, loop.executor(), [&](Acquired got) { woken = got.error(); });
  loop.settle();
  EXPECT_FALSE(woken);
  s.close();
  loop.settle();
  EXPECT_EQ(woken, AsyncError::Closed);
}

}  // namespace
}  // namespace qv::async
