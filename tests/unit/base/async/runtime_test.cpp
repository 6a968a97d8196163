#include "base/async/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/async/blocking_pool_service.h"
#include "base/async/notify.h"
#include "base/async/spawn.h"
#include "base/async/strand_of.h"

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
  rt.spawn([](std::promise<int>& p) -> awaitable<void> {
    p.set_value(5);
    co_return;
  }(done));
  EXPECT_EQ(done.get_future().get(), 5);
}

// Quitting cancels what still runs, on the workers and the lanes alike, and every frame ends.
TEST(Runtime, ItsTaskSetCancelsTasksSpawnedOnTheWorkersAndTheLanes) {
  Runtime rt(2, 1, 2);
  auto forever = std::make_shared<Notify>();
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto parked = [](std::shared_ptr<Notify> n, std::shared_ptr<std::atomic<int>> ended) -> awaitable<void> {
    struct Count {
      std::shared_ptr<std::atomic<int>> n;
      ~Count() { ++*n; }
    } count{ended};
    auto woken = n->wait();
    (void)co_await std::move(woken);
  };
  rt.spawn(parked(forever, ended));
  for (const auto& lane : rt.lane_executors()) spawn_task(lane, parked(forever, ended), TaskEnd(lane, "a test task"));
  EXPECT_EQ(rt.tasks().size(), 3u);
  rt.tasks().cancel_all();
  auto all = rt.block_on(rt.tasks().wait_all());
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->has_value());
  EXPECT_EQ(ended->load(), 3);
  EXPECT_EQ(rt.tasks().size(), 0u);
}

// Work on a lane keeps to its one thread, across a trip to the blocking pool, which the lane
// reaches through its executor as the workers do; each lane has a thread of its own.
// The mark that code which blocks on the disk asserts against: set on workers and lanes only.
TEST(Runtime, OnlyItsWorkersAndLanesCountAsRuntimeThreads) {
  Runtime rt(2, 1, 1);
  auto marked_on = [](const boost::asio::any_io_executor& executor) {
    return boost::asio::co_spawn(executor, []() -> awaitable<bool> { co_return on_runtime_thread(); }(),
                                 boost::asio::use_future)
        .get();
  };
  EXPECT_TRUE(marked_on(rt.executor()));
  EXPECT_TRUE(marked_on(rt.lane_executors()[0]));
  auto on_pool = rt.block_on([](BlockingPool& pool) -> awaitable<bool> {
    auto probe = [] { return on_runtime_thread(); };
    auto marked = co_await spawn_blocking(pool, std::move(probe));
    co_return marked.value_or(true);
  }(rt.blocking_pool()));
  ASSERT_TRUE(on_pool);
  EXPECT_FALSE(*on_pool);
  EXPECT_FALSE(on_runtime_thread());
}

TEST(Runtime, EachLaneIsOneThreadOfItsOwnThatReachesThePool) {
  Runtime rt(2, 1, 2);
  ASSERT_EQ(rt.lane_executors().size(), 2u);
  auto on_worker = rt.block_on([]() -> awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  ASSERT_TRUE(on_worker);
  struct Seen {
    std::thread::id before, pool, after;
    bool has_pool = false;
  };
  auto seen_on = [&](const boost::asio::any_io_executor& lane) {
    return boost::asio::co_spawn(
                  lane,
                  []() -> awaitable<Seen> {
                    Seen s;
                    s.before = std::this_thread::get_id();
                    BlockingPool* pool = blocking_pool_of(co_await boost::asio::this_coro::executor);
                    s.has_pool = pool != nullptr;
                    if (pool) {
                      auto id = co_await spawn_blocking(*pool, [] { return std::this_thread::get_id(); });
                      if (id) s.pool = *id;
                    }
                    s.after = std::this_thread::get_id();
                    co_return s;
                  }(),
                  boost::asio::use_future)
                  .get();
  };
  const Seen first = seen_on(rt.lane_executors()[0]);
  const Seen second = seen_on(rt.lane_executors()[1]);
  for (const Seen& seen : {first, second}) {
    ASSERT_TRUE(seen.has_pool);
    EXPECT_EQ(seen.before, seen.after);
    EXPECT_NE(seen.before, seen.pool);
    EXPECT_NE(seen.before, *on_worker);
  }
  EXPECT_NE(first.before, second.before);
  EXPECT_EQ(seen_on(rt.lane_executors()[0]).before, first.before);
  EXPECT_EQ(rt.worker_count(), 2u);
}

// What a task's strand must give on every executor: no two of its handlers at once. A lane is
// one thread and serves as its own; the workers share a context and need a strand over it.
TEST(Runtime, HandlersThroughAStrandOfAnyOfItsExecutorsNeverOverlap) {
  Runtime rt(4, 1, 1);
  const std::pair<const char*, boost::asio::any_io_executor> cases[] = {
      {"the workers", rt.executor()},
      {"a lane", rt.lane_executors()[0]},
  };
  for (const auto& [label, executor] : cases) {
    SCOPED_TRACE(label);
    const boost::asio::any_io_executor serial = strand_of(executor);
    constexpr int kHandlers = 2000;
    std::atomic<int> inside{0}, overlaps{0}, done{0};
    std::promise<void> all_done;
    for (int i = 0; i < kHandlers; ++i) {
      boost::asio::post(serial, [&] {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        for (int spin = 0; spin < 2000; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
        inside.fetch_sub(1);
        if (done.fetch_add(1) + 1 == kHandlers) all_done.set_value();
      });
    }
    all_done.get_future().wait();
    EXPECT_EQ(overlaps.load(), 0);
  }
}

}  // namespace
}  // namespace qv::async
