#include "base/async/blocking_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/async/runtime.h"
#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;

bool on_runtime_thread(Runtime& rt) {
  return rt.executor().target<boost::asio::io_context::executor_type>()->running_in_this_thread();
}

TEST(BlockingPool, RunsOffTheRuntimeAndResumesTheCallerOnItsOwnExecutor) {
  Runtime rt(2, 2);
  auto outcome = rt.block_on([](Runtime& rt) -> awaitable<std::pair<bool, bool>> {
    auto probe = [&rt] { return on_runtime_thread(rt); };
    auto ran_on_worker = co_await spawn_blocking(rt.blocking_pool(), std::move(probe));
    auto ex = co_await boost::asio::this_coro::executor;
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    co_return std::pair{ran_on_worker.value_or(true), ex.target<Strand>()->running_in_this_thread()};
  }(rt));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->first);  // the work did not run on a runtime worker
  EXPECT_TRUE(outcome->second);  // the caller is back on its strand
}

TEST(BlockingPool, AnswersTheValueOrTheFailure) {
  Runtime rt(2, 2);
  auto value = rt.block_on([](BlockingPool& pool) -> awaitable<std::expected<int, BlockingFailure>> {
    auto answer = [] { return 42; };
    co_return co_await spawn_blocking(pool, std::move(answer));
  }(rt.blocking_pool()));
  ASSERT_TRUE(value && value->has_value());
  EXPECT_EQ(**value, 42);

  auto thrown = rt.block_on([](BlockingPool& pool) -> awaitable<std::expected<void, BlockingFailure>> {
    auto fail = []() -> void { throw std::runtime_error("disk"); };
    co_return co_await spawn_blocking(pool, std::move(fail));
  }(rt.blocking_pool()));
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->error(), BlockingFailure::Panicked);

  BlockingPool stopped(1);
  stopped.stop();
  auto refused = rt.block_on([](BlockingPool& pool) -> awaitable<std::expected<int, BlockingFailure>> {
    auto one = [] { return 1; };
    co_return co_await spawn_blocking(pool, std::move(one));
  }(stopped));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error(), BlockingFailure::Cancelled);
}

// One pool thread, held busy, so the next job sits in the queue.
struct BusyPool {
  BlockingPool pool{1};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};  // the pool thread has taken the holding job
};

// Holds the pool's thread until released.
awaitable<std::expected<void, BlockingFailure>> hold(BusyPool& busy) {
  auto work = [&busy] {
    busy.holding = true;
    busy.released.wait();
  };
  co_return co_await spawn_blocking(busy.pool, std::move(work));
}

awaitable<std::expected<void, BlockingFailure>> mark(BlockingPool& pool, std::atomic<bool>& ran) {
  auto work = [&ran] { ran = true; };
  co_return co_await spawn_blocking(pool, std::move(work));
}

TEST(BlockingPool, WaitCancelledBeforeTheWorkStartsDropsTheWork) {
  Loop loop;
  BusyPool busy;
  std::atomic<bool> ran{false};
  auto first = loop.start(hold(busy));
  boost::asio::cancellation_signal cancel;
  auto second = loop.start(mark(busy.pool, ran), cancel.slot());
  loop.settle();
  cancel.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(second->value().error(), BlockingFailure::Cancelled);

  busy.release.set_value();
  ASSERT_TRUE(loop.run_until([&] { return first->has_value(); }));
  busy.pool.stop();  // joins: whatever was going to run has run
  EXPECT_FALSE(ran);
}

TEST(BlockingPool, StopFailsQueuedWorkAndFinishesRunningWork) {
  Loop loop;
  BusyPool busy;
  std::atomic<bool> ran{false};
  auto first = loop.start(hold(busy));
  auto second = loop.start(mark(busy.pool, ran));
  loop.settle();
  // A stop before the thread took the holding job would drop that job too.
  while (!busy.holding) std::this_thread::yield();
  std::thread stopper([&] { busy.pool.stop(); });
  ASSERT_TRUE(loop.run_until([&] { return second->has_value(); }));
  EXPECT_EQ(second->value().error(), BlockingFailure::Cancelled);
  busy.release.set_value();
  stopper.join();
  ASSERT_TRUE(loop.run_until([&] { return first->has_value(); }));
  EXPECT_TRUE(first->value().has_value());
  EXPECT_FALSE(ran);
}

// A read stuck on a dead mount must not hold the exit: its thread is left to it.
TEST(BlockingPool, StopWithinLeavesWorkStillRunningAtTheBoundAndSaysHowMuch) {
  Loop loop;
  auto busy = std::make_shared<BusyPool>();
  auto first = loop.start(hold(*busy));
  loop.settle();
  while (!busy->holding) std::this_thread::yield();
  EXPECT_EQ(busy->pool.stop_within(std::chrono::milliseconds(50)), 1u);
  // Released late, the left thread finishes against a pool that still exists.
  busy->release.set_value();
  ASSERT_TRUE(loop.run_until([&] { return first->has_value(); }));
  EXPECT_TRUE(first->value().has_value());

  // An idle pool's threads end as soon as they are scheduled; the bound only catches a hang, so a
  // busy machine cannot make it late.
  BlockingPool idle(2);
  EXPECT_EQ(idle.stop_within(std::chrono::seconds(60)), 0u);
}

}  // namespace
}  // namespace qv::async
