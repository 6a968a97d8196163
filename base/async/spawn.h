// Where the long-lived tasks of a runtime are spawned (transfers, listings, deletes, the sync
// scheduler): into the runtime's one task set, so quitting can cancel what still runs and wait
// for its frames to be freed, instead of leaving suspended coroutines behind at exit.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/task_end.h"
#include "base/async/task_set.h"

namespace qv::async {

// Makes `tasks` the task set of the execution context behind `executor`.
void attach_task_set(const boost::asio::any_io_executor& executor, TaskSet& tasks);
// The set attached to the executor's context, or nullptr.
TaskSet* task_set_of(const boost::asio::any_io_executor& executor);

// Runs `task` on a strand of `on`, in the context's task set when it has one.
void spawn_task(const boost::asio::any_io_executor& on, boost::asio::awaitable<void> task, TaskEnd end);

}  // namespace qv::async
