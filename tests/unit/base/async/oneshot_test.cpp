/*
 * Checks a channel that carries one value, from both ends: the value arriving, the sender going
 * away, the receiver going away, and a second receive. Values are unique_ptrs, so they can only be
 * moved through, and an unsent one has to come back to the sender. Cases that wait start recv_of
 * on a hand-driven Loop and call settle() before reading the result.
 */
#include "base/async/oneshot.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;
using Value = std::unique_ptr<int>;

// Holds the receiver by reference, so rx has to stay alive until the coroutine ends.
awaitable<std::expected<Value, AsyncError>> recv_of(OneShot<Value>::Receiver& rx) {
  co_return co_await rx.recv();
}

TEST(OneShot, ValueArrivesWhetherSentBeforeOrDuringTheWait) {
  Loop loop;
  {
    auto [tx, rx] = OneShot<Value>::channel();
    ASSERT_TRUE(std::move(tx).send(std::make_unique<int>(1)));
    auto got = loop.start(recv_of(rx));
    loop.settle();
    ASSERT_TRUE(got->has_value() && got->value().has_value());
    EXPECT_EQ(*got->value().value(), 1);
  }
  {
    auto [tx, rx] = OneShot<Value>::channel();
    auto got = loop.start(recv_of(rx));
    loop.settle();
    // Still empty after a settle, so the coroutine is parked in recv() and the send below has to
    // wake it.
    EXPECT_FALSE(got->has_value());
    ASSERT_TRUE(std::move(tx).send(std::make_unique<int>(2)));
    loop.settle();
    ASSERT_TRUE(got->has_value() && got->value().has_value());
    EXPECT_EQ(*got->value().value(), 2);
  }
}

TEST(OneShot, SenderDroppedWithoutSendingIsClosed) {
  Loop loop;
  auto [tx, rx] = OneShot<Value>::channel();
  auto got = loop.start(recv_of(rx));
  loop.settle();
  { auto dropped = std::move(tx); }
  loop.settle();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(got->value().error(), AsyncError::Closed);
}

TEST(OneShot, ReceiverDroppedGivesTheValueBack) {
  auto [tx, rx] = OneShot<Value>::channel();
  EXPECT_FALSE(tx.is_closed());
  { auto dropped = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  // The error side of send() carries the pointer itself, so 3 is handed back instead of being lost
  // with the channel.
  auto sent = std::move(tx).send(std::make_unique<int>(3));
  ASSERT_FALSE(sent);
  EXPECT_EQ(*sent.error(), 3);
}

TEST(OneShot, ValueIsReceivedOnce) {
  Loop loop;
  auto [tx, rx] = OneShot<Value>::channel();
  ASSERT_TRUE(std::move(tx).send(std::make_unique<int>(4)));
  auto first = loop.start(recv_of(rx));
  loop.settle();
  EXPECT_TRUE(first->value().has_value());
  // The only value is gone and the sender is spent, so a second wait must answer Closed at once
  // instead of parking for good.
  auto second = loop.start(recv_of(rx));
  loop.settle();
  EXPECT_EQ(second->value().error(), AsyncError::Closed);
}

TEST(OneShot, TryRecvTellsNotYetFromAValueFromAGoneSender) {
  {
    auto [tx, rx] = OneShot<Value>::channel();
    EXPECT_FALSE(rx.try_recv().has_value()) << "nothing sent yet";
    EXPECT_FALSE(rx.try_recv().has_value()) << "asking does not close the channel";
    ASSERT_TRUE(std::move(tx).send(std::make_unique<int>(5)));
    auto got = rx.try_recv();
    // Two layers: the outer one says whether there is an answer yet, the inner one whether that
    // answer is a value or an error.
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(*got->value(), 5);
    auto again = rx.try_recv();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->error(), AsyncError::Closed) << "taken once";
  }
  {
    auto [tx, rx] = OneShot<Value>::channel();
    { auto dropped = std::move(tx); }
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error(), AsyncError::Closed);
  }
}

}  // namespace
}  // namespace qv::async
