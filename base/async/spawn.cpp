/*
 * Starts tasks on an executor, inside the task set of its execution context when one is attached.
 * The set is found through an Asio service, held once per context, so different executors of one
 * context lead to the same set. Attaching must come first: a task spawned earlier runs outside the
 * set.
 */
#include "base/async/spawn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <atomic>
#include <utility>

#include "base/async/strand_of.h"

namespace qv::async {
namespace {

// Per execution context, as the blocking pool is.
class TaskSetService final : public boost::asio::execution_context::service {
 public:
  using key_type = TaskSetService;
  static inline boost::asio::execution_context::id id;
  explicit TaskSetService(boost::asio::execution_context& context) : service(context) {}
  // Later lookups yield null instead of a set that may already be destroyed.
  void shutdown() override { tasks.store(nullptr); }
  std::atomic<TaskSet*> tasks{nullptr};
};

TaskSetService& task_set_service(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return boost::asio::use_service<TaskSetService>(context);
}

}  // namespace

void attach_task_set(const boost::asio::any_io_executor& executor, TaskSet& tasks) {
  // Only the address is kept, so the caller still owns the set.
  task_set_service(executor).tasks.store(&tasks);
}

TaskSet* task_set_of(const boost::asio::any_io_executor& executor) { return task_set_service(executor).tasks.load(); }

void spawn_task(const boost::asio::any_io_executor& on, boost::asio::awaitable<void> task, TaskEnd end) {
  if (TaskSet* tasks = task_set_of(on)) {
    tasks->spawn(on, std::move(task), std::move(end));
    return;
  }
  boost::asio::co_spawn(strand_of(on), std::move(task), std::move(end));
}

}  // namespace qv::async
