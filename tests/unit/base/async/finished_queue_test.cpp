/*
 * Checks that FinishedQueue hands out values in the order they were posted, to a taker that comes
 * later or one already waiting, and that a cancelled take loses no value.
 */
#include "base/async/finished_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;

awaitable<std::expected<int, AsyncError>> take_of(FinishedQueue<int>& q) { co_return co_await q.take(); }

TEST(FinishedQueue, ValuesPostedBeforeOrAfterTheTakerWaitsComeOutInPostOrder) {
  Loop loop;
  FinishedQueue<int> q;
  q.post(1);
  q.post(2);
  std::vector<int> got;
  for (int i = 0; i < 2; ++i) {
    auto taken = loop.start(take_of(q));
    loop.settle();
    // Three levels are unwrapped below: the shared result, the finished coroutine's value, and the
    // expected that holds the int.
    ASSERT_TRUE(taken->has_value() && **taken);
    got.push_back(***taken);
  }
  // Nothing left: the stale wake-up of the second post must not make a value up.
  auto waiting = loop.start(take_of(q));
  loop.settle();
  EXPECT_FALSE(waiting->has_value());
  // Posts from another thread while the take is suspended, so the wake-up has to cross over to the
  // loop's thread.
  std::thread poster([&] { q.post(3); });
  poster.join();
  ASSERT_TRUE(loop.run_until([&] { return waiting->has_value(); }));
  ASSERT_TRUE(**waiting);
  got.push_back(***waiting);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(q.try_take());
}

TEST(FinishedQueue, ACancelledTakeFailsAndTakesNothing) {
  Loop loop;
  FinishedQueue<int> q;
  boost::asio::cancellation_signal signal;
  auto taken = loop.start(take_of(q), signal.slot());
  loop.settle();
  signal.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  ASSERT_TRUE(taken->has_value());
  EXPECT_FALSE(**taken);
  // The cancelled taker must be out of the queue by now, or it could claim the 7 that try_take
  // expects.
  q.post(7);
  EXPECT_EQ(q.try_take(), 7);
}

}  // namespace
}  // namespace qv::async
