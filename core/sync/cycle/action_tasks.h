// The running actions of one cycle: each a task holding one of the program's action permits,
// whose results come back in the order the tasks finish.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/async/finished_queue.h"
#include "base/async/semaphore.h"
#include "base/async/task_set.h"
#include "core/errors/core_error.h"
#include "core/sync/actions/sync_action.h"
#include "core/sync/cycle/cycle_outcomes.h"

namespace qv::sync {

struct FinishedAction {
  std::string path;
  ActionTaskResult result;
};

// Shared with the tasks, which may outlive a cycle that gave up on them.
using ActionResults = async::FinishedQueue<FinishedAction>;

class ActionTasks {
 public:
  explicit ActionTasks(boost::asio::any_io_executor executor);
  ~ActionTasks();  // aborts the tasks still running
  ActionTasks(const ActionTasks&) = delete;
  ActionTasks& operator=(const ActionTasks&) = delete;

  void spawn(SyncAction action, std::string path, std::shared_ptr<const SyncActionContext> context,
             async::Semaphore::Permit permit);
  // The next task to finish; fails only when the wait is cancelled.
  boost::asio::awaitable<std::expected<FinishedAction, CoreError>> next_finished();
  // Spawned and not yet taken back through next_finished.
  std::uint32_t running() const { return running_; }

 private:
  std::shared_ptr<ActionResults> results_;
  std::uint32_t running_ = 0;
  async::TaskSet tasks_;
};

}  // namespace qv::sync
