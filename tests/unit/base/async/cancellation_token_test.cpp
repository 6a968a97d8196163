/*
 * Checks that cancelling one copy of a CancellationToken wakes waiters on every copy, and that
 * giving up a wait does not cancel the token.
 */
#include "base/async/cancellation_token.h"

#include <gtest/gtest.h>

#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;

// Takes the token by value, so the coroutine frame owns a copy for as long as it waits.
awaitable<std::expected<void, AsyncError>> cancelled_of(CancellationToken token) {
  co_return co_await token.cancelled();
}

TEST(CancellationToken, CancelIsSharedByCopiesAndWakesEveryWaiter) {
  Loop loop;
  CancellationToken token;
  const CancellationToken copy = token;
  auto a = loop.start(cancelled_of(token));
  auto b = loop.start(cancelled_of(copy));
  loop.settle();
  EXPECT_FALSE(a->has_value() || b->has_value());
  EXPECT_FALSE(token.is_cancelled());

  // Cancelling goes through the const copy, while a waits on the original and b on the copy. Both
  // must wake, which shows that the state is shared.
  copy.cancel();
  loop.settle();
  EXPECT_TRUE(token.is_cancelled());
  ASSERT_TRUE(a->has_value() && b->has_value());
  EXPECT_TRUE(a->value().has_value() && b->value().has_value());

  auto late = loop.start(cancelled_of(token));  // already cancelled: at once
  loop.settle();
  EXPECT_TRUE(late->has_value());
  token.cancel();  // again: harmless
}

TEST(CancellationToken, AbandonedWaitEndsCancelledAndLeavesTheTokenAlone) {
  Loop loop;
  CancellationToken token;
  boost::asio::cancellation_signal stop;
  // This signal cancels only the coroutine that waits. The wait then ends with an error, whereas a
  // cancelled token ends it with success.
  auto w = loop.start(cancelled_of(token), stop.slot());
  loop.settle();
  stop.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  ASSERT_TRUE(w->has_value());
  EXPECT_EQ(w->value().error(), AsyncError::Cancelled);
  EXPECT_FALSE(token.is_cancelled());
}

}  // namespace
}  // namespace qv::async
