/*
 * Checks that a TaskSet counts the tasks spawned into it, that they leave it by finishing,
 * throwing or being cancelled, and that wait_all ends once none is left. Everything runs on the
 * test's own thread through Loop, so plain ints can count cancellations, and tasks make progress
 * only inside settle().
 */
#include "base/async/task_set.h"

#include <gtest/gtest.h>

#include "base/async/notify.h"
#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;

awaitable<std::expected<void, AsyncError>> wait_all_of(TaskSet& set) {
  co_return co_await set.wait_all();
}

TEST(TaskSet, CancelAllEndsEveryTaskAndWaitAllSeesTheSetEmpty) {
  Loop loop;
  Notify never;
  TaskSet set(loop.executor());
  int cancelled = 0;
  for (int i = 0; i < 3; ++i) {
    // Captures nothing on purpose: parameters are kept in the coroutine frame, while captures
    // would die with the lambda at the end of this statement.
    set.spawn([](Notify& n, int& cancelled) -> awaitable<void> {
      auto woke = co_await n.wait();
      // The wait answers a cancel as an error value instead of throwing, so the body goes on and
      // can count it.
      if (!woke && woke.error() == AsyncError::Cancelled) ++cancelled;
    }(never, cancelled));
  }
  loop.settle();
  EXPECT_EQ(set.size(), 3u);
  auto all = loop.start(wait_all_of(set));
  loop.settle();
  EXPECT_FALSE(all->has_value());

  set.cancel_all();
  loop.settle();
  EXPECT_EQ(cancelled, 3);
  EXPECT_EQ(set.size(), 0u);
  ASSERT_TRUE(all->has_value());
  EXPECT_TRUE(all->value().has_value());
}

// What a cancelled task frees may start another; that one is cancelled too.
TEST(TaskSet, CancelFromNowCancelsTasksSpawnedAfterIt) {
  Loop loop;
  Notify never;
  TaskSet set(loop.executor());
  int cancelled = 0;
  auto parked = [](Notify& n, int& cancelled) -> awaitable<void> {
    auto woke = co_await n.wait();
    if (!woke && woke.error() == AsyncError::Cancelled) ++cancelled;
  };
  set.spawn(parked(never, cancelled));
  loop.settle();
  set.cancel_from_now();
  loop.settle();
  EXPECT_EQ(cancelled, 1);
  // No second cancel call is made, yet this task must end as cancelled too, taking the count from
  // 1 to 2.
  set.spawn(parked(never, cancelled));
  loop.settle();
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(set.size(), 0u);
}

TEST(TaskSet, FinishedTaskLeavesTheSet) {
  Loop loop;
  Notify go;
  TaskSet set(loop.executor());
  set.spawn([]() -> awaitable<void> { co_return; }());
  set.spawn([](Notify& n) -> awaitable<void> { (void)co_await n.wait(); }(go));
  loop.settle();
  EXPECT_EQ(set.size(), 1u);
  go.notify_one();
  loop.settle();
  EXPECT_EQ(set.size(), 0u);
  auto all = loop.start(wait_all_of(set));
  loop.settle();
  EXPECT_TRUE(all->has_value());  // empty: at once
}

TEST(TaskSet, TaskThatThrowsStillLeavesTheSet) {
  Loop loop;
  TaskSet set(loop.executor());
  set.spawn([]() -> awaitable<void> {
    throw std::runtime_error("bug");
    co_return;
  }());
  loop.settle();
  // Reaching this line also shows that the exception did not come out of settle().
  EXPECT_EQ(set.size(), 0u);
}

}  // namespace
}  // namespace qv::async
