/*
 * Checks how the end of a detached task is told: an escaped exception goes to the reporter
 * attached to the runtime's executor, then to the task's own failure callback, while a normal end
 * or a cancellation reaches neither. Tasks run on the runtime's threads and write lines into Seen,
 * and the test thread blocks in wait_for until enough have come. Lines pile up during a test, so
 * the counts passed to wait_for are running totals.
 */
#include "base/async/task_end.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/async/task_set.h"

namespace qv::async {
namespace {

using namespace std::chrono_literals;

// What the reporter and the failure callbacks were told, waited on by the test.
class Seen {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate also counts lines added before the wait began. After 60 seconds it gives up
    // and returns what there is, so the result may be shorter than count.
    changed_.wait_for(lock, 60s, [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The co_return is never reached, but it makes this a coroutine: the exception is raised when the
// task runs, not in the call that creates it.
boost::asio::awaitable<void> throws_runtime_error() {
  throw std::runtime_error("the disk went away");
  co_return;
}

boost::asio::awaitable<void> throws_a_number() {
  throw 7;
  co_return;
}

boost::asio::awaitable<void> throws_a_cancellation() {
  // The form in which asio throws a cancellation out of an await, so TaskEnd must not take it for
  // a failure.
  throw boost::system::system_error(boost::asio::error::operation_aborted);
  co_return;
}

boost::asio::awaitable<void> ends_well(Seen& seen) {
  seen.add("ended well");
  co_return;
}

class TaskEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    attach_escape_reporter(runtime.executor(), [this](std::string_view task, std::string_view what) {
      seen.add("reported " + std::string(task) + ": " + std::string(what));
    });
  }
  Runtime runtime{2, 1};
  Seen seen;
};

TEST_F(TaskEndTest, AnEscapedExceptionIsReportedThenTheRunIsTold) {
  struct Case {
    // A function rather than its awaitable, which is move-only and could not be taken out of a
    // const case.
    boost::asio::awaitable<void> (*task)();
    std::string what;
  };
  const Case cases[] = {{throws_runtime_error, "the disk went away"},
                        {throws_a_number, "an exception that is not a standard one"}};
  std::size_t count = 0;
  for (const auto& c : cases) {
    boost::asio::co_spawn(runtime.executor(), c.task(),
                          TaskEnd(runtime.executor(), "a listing", [this](const std::string& what) { seen.add("failed: " + what); }));
    // Each case adds two lines, so the second waits for four and reads indexes 2 and 3.
    count += 2;
    auto lines = seen.wait_for(count);
    ASSERT_EQ(lines.size(), count);
    EXPECT_EQ(lines[count - 2], "reported a listing: " + c.what);
    EXPECT_EQ(lines[count - 1], "failed: " + c.what);
  }
}

TEST_F(TaskEndTest, ATaskThatEndsWellOrCancelledIsNeitherReportedNorFailed) {
  // On one strand, so each ends before the next starts.
  const boost::asio::any_io_executor strand = boost::asio::make_strand(runtime.executor());
  auto failed = [this](const std::string&) { seen.add("failed"); };
  boost::asio::co_spawn(strand, ends_well(seen), TaskEnd(strand, "a delete", failed));
  boost::asio::co_spawn(strand, throws_a_cancellation(), TaskEnd(strand, "a call", failed));
  // Serves as the end marker: it runs last, so a stray line from the two tasks before it would
  // already be in the list and break the exact match.
  boost::asio::co_spawn(strand, throws_runtime_error(), TaskEnd(strand, "after"));
  EXPECT_EQ(seen.wait_for(2), (std::vector<std::string>{"ended well", "reported after: the disk went away"}));
}

TEST_F(TaskEndTest, TheRuntimesAndTaskSetsSpawnsReportToo) {
  runtime.spawn(throws_runtime_error());
  EXPECT_EQ(seen.wait_for(1).at(0), "reported a spawned task: the disk went away");
  TaskSet set(runtime.executor());
  set.spawn(throws_runtime_error());
  EXPECT_EQ(seen.wait_for(2).at(1), "reported a task of a set: the disk went away");
  auto waited = runtime.block_on(set.wait_all());
  // The outer value says block_on ran the coroutine to its end, the inner one that wait_all itself
  // succeeded.
  ASSERT_TRUE(waited);
  EXPECT_TRUE(*waited);
}

}  // namespace
}  // namespace qv::async
