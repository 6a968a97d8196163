/*
 * Checks a channel that keeps only the latest value, with each receiver tracking which version it
 * last saw. A wait on changed() ends when there is a version its receiver has not seen, or with
 * Closed once the sender is gone and nothing is left to see. Waits run on a hand-driven Loop, so a
 * send shows in a parked waiter only after the next settle().
 */
#include "base/async/watch.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;
using Changed = std::expected<void, AsyncError>;

// T cannot be deduced from a nested type such as Watch<T>::Receiver, so callers spell it out.
template <typename T>
awaitable<Changed> changed_of(typename Watch<T>::Receiver& rx) {
  co_return co_await rx.changed();
}

TEST(Watch, ReceiverSeesOnlyVersionsNewerThanTheLastItSaw) {
  Loop loop;
  auto [tx, rx] = Watch<std::string>::channel("a");
  EXPECT_EQ(*rx.borrow(), "a");
  EXPECT_FALSE(rx.has_changed());

  tx.send("b");
  tx.send("c");  // versions coalesce: one change, the latest value
  EXPECT_TRUE(rx.has_changed());
  // The change is already there, so this wait ends without another send.
  auto first = loop.start(changed_of<std::string>(rx));
  loop.settle();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(first->value().has_value());
  EXPECT_EQ(*rx.borrow(), "c");
  EXPECT_FALSE(rx.has_changed());

  auto second = loop.start(changed_of<std::string>(rx));
  loop.settle();
  EXPECT_FALSE(second->has_value());  // nothing new yet
  tx.send("d");
  loop.settle();
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(*rx.borrow_and_update(), "d");
}

TEST(Watch, EveryReceiverIsWokenAndKeepsItsOwnVersion) {
  Loop loop;
  auto [tx, rx] = Watch<int>::channel(0);
  // The copy tracks its own version, so one change has to wake both waits and still be unseen by
  // late, which never waited.
  auto copy = rx;
  auto late = tx.subscribe();
  auto a = loop.start(changed_of<int>(rx));
  auto b = loop.start(changed_of<int>(copy));
  loop.settle();
  tx.send_modify([](int& v) { v += 5; });
  loop.settle();
  EXPECT_TRUE(a->has_value() && b->has_value());
  EXPECT_TRUE(late.has_changed());
  EXPECT_EQ(*late.borrow_and_update(), 5);
  EXPECT_FALSE(late.has_changed());
  // A new subscriber starts at the current version, so the 5 already there is no change to it.
  EXPECT_FALSE(tx.subscribe().has_changed());
}

TEST(Watch, SenderGoneIsSeenAfterTheLastValue) {
  Loop loop;
  auto [tx, rx] = Watch<int>::channel(0);
  auto waiting = rx;
  auto w = loop.start(changed_of<int>(waiting));
  loop.settle();
  {
    // Value and drop both happen before the loop runs again, so the waiter wakes with both pending
    // and must report the value first.
    auto gone = std::move(tx);
    gone.send(7);
  }
  loop.settle();
  ASSERT_TRUE(w->has_value());
  EXPECT_TRUE(w->value().has_value());  // the value sent before the drop first
  EXPECT_TRUE(rx.is_closed());

  // This receiver has not seen 7 yet, so its first wait succeeds although the channel is closed;
  // only the next one answers Closed.
  auto unseen = loop.start(changed_of<int>(rx));
  loop.settle();
  EXPECT_TRUE(unseen->value().has_value());
  EXPECT_EQ(*rx.borrow(), 7);
  auto after = loop.start(changed_of<int>(rx));
  loop.settle();
  EXPECT_EQ(after->value().error(), AsyncError::Closed);
}

TEST(Watch, CancelledChangedWaitLeavesTheVersionUnseen) {
  Loop loop;
  auto [tx, rx] = Watch<int>::channel(0);
  boost::asio::cancellation_signal cancel;
  auto w = loop.start(changed_of<int>(rx), cancel.slot());
  loop.settle();
  cancel.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  EXPECT_EQ(w->value().error(), AsyncError::Cancelled);
  tx.send(1);
  // A cancelled wait must not move the receiver's mark forward, or this value would go unnoticed.
  EXPECT_TRUE(rx.has_changed());
}

}  // namespace
}  // namespace qv::async
