/*
 * Covers the worker count, the ways block_on() can end (a value, a thrown exception, a stopped
 * runtime) and detached tasks. Each coroutine lambda captures nothing.
 */
#include "base/async/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace qv::async {
namespace {

using boost::asio::awaitable;

TEST(Runtime, HasAtLeastTwoWorkersByDefault) {
  Runtime rt;
  EXPECT_GE(rt.worker_count(), 2u);
  Runtime three(3, 1);
  EXPECT_EQ(three.worker_count(), 3u);
}

TEST(Runtime, BlockOnAnswersTheTaskOrWhyItHasNone) {
  Runtime rt(2, 1);
  auto v = rt.block_on([]() -> awaitable<int> { co_return 7; }());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 7);

  auto thrown = rt.block_on([]() -> awaitable<int> {
    throw std::runtime_error("bug");
    // Never reached, but it makes the lambda a coroutine, so the throw happens when block_on()
    // runs it.
    co_return 0;
  }());
  EXPECT_EQ(thrown.error(), AsyncError::Panicked);

  rt.stop();
  rt.stop();  // idempotent
  auto after = rt.block_on([]() -> awaitable<void> { co_return; }());
  EXPECT_EQ(after.error(), AsyncError::Closed);
}

TEST(Runtime, SpawnRunsDetachedTasks) {
  Runtime rt(2, 1);
  std::promise<int> done;
  // The promise is a parameter because a capture would die with the temporary lambda.
  rt.spawn([](std::promise<int>& p) -> awaitable<void> {
    p.set_value(5);
    co_return;
  }(done));
  EXPECT_EQ(done.get_future().get(), 5);
}

}  // namespace
}  // namespace qv::async
