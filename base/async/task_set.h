#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>

#include "base/async/async_error.h"
#include "base/async/task_end.h"

namespace qv::async {

namespace detail {
class TaskSetState;
}

// Tasks spawned together, each on its own strand; a finished task leaves the set.
class TaskSet {
 public:
  explicit TaskSet(boost::asio::any_io_executor executor);
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet();  // cancels what still runs; waiters in wait_all wake with Closed

  void spawn(boost::asio::awaitable<void> task);
  // On a strand of `on` (any context), ending through `end`.
  void spawn(const boost::asio::any_io_executor& on, boost::asio::awaitable<void> task, TaskEnd end);
  // Delivers a terminal cancellation to every task in the set; each ends at its next await.
  void cancel_all();
  // As cancel_all, and every task spawned later is cancelled as soon as it starts: what a task
  // ending frees (a transfer's slot) starts nothing that outlives the quit.
  void cancel_from_now();
  // Completes once the set is empty.
  boost::asio::awaitable<std::expected<void, AsyncError>> wait_all();
  std::size_t size() const;

 private:
  std::shared_ptr<detail::TaskSetState> state_;
};

}  // namespace qv::async
