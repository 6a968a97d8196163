/*
 * Runs sync actions as tasks and hands their results back through a shared queue. Spawning raises
 * the running count and gives the task a result slot; the task runs its action, releases its
 * permit and posts through the slot. Taking a result from the queue lowers the count again, so the
 * caller must take one result for each spawn.
 */
#include "core/sync/cycle/action_tasks.h"

#include <exception>
#include <utility>

namespace qv::sync {
namespace {

// Answers for its task exactly once: a task destroyed before it answered still leaves a result.
class ResultSlot {
 public:
  ResultSlot(std::shared_ptr<ActionResults> results, std::string path)
      : results_(std::move(results)), path_(std::move(path)) {}
  // The source is marked as sent, so its destructor neither posts a second result nor touches the
  // queue pointer it gave up.
  ResultSlot(ResultSlot&& other) noexcept
      : results_(std::move(other.results_)), path_(std::move(other.path_)), sent_(std::exchange(other.sent_, true)) {}
  ResultSlot(const ResultSlot&) = delete;
  ResultSlot& operator=(const ResultSlot&) = delete;
  ResultSlot& operator=(ResultSlot&&) = delete;
  ~ResultSlot() {
    if (!sent_) send(TaskNotFinished{"the task was stopped before it finished"});
  }

  const std::string& path() const { return path_; }
  void send(ActionTaskResult result) {
    sent_ = true;
    results_->post(FinishedAction{path_, std::move(result)});
  }

 private:
  std::shared_ptr<ActionResults> results_;
  std::string path_;
  bool sent_ = false;
};

boost::asio::awaitable<void> run_action_task(SyncAction action, std::shared_ptr<const SyncActionContext> context,
                                             async::Semaphore::Permit permit, ResultSlot slot) {
  try {
    auto outcome = co_await run_sync_action(std::move(action), slot.path(), std::move(context));
    // Free the slot before the cycle hears of it, so its next action need not wait for us.
    permit.release();
    if (outcome) {
      slot.send(std::move(*outcome));
    } else {
      slot.send(std::move(outcome.error()));
    }
  } catch (const std::exception& e) {
    // An exception becomes a result too; otherwise the cycle would wait for this task without
    // learning why it ended.
    slot.send(TaskNotFinished{e.what()});
  } catch (...) {
    slot.send(TaskNotFinished{"the task failed with an unknown exception"});
  }
}

}  // namespace

ActionTasks::ActionTasks(boost::asio::any_io_executor executor)
    : results_(std::make_shared<ActionResults>()), tasks_(std::move(executor)) {}

ActionTasks::~ActionTasks() = default;

void ActionTasks::spawn(SyncAction action, std::string path, std::shared_ptr<const SyncActionContext> context,
                        async::Semaphore::Permit permit) {
  ++running_;
  // The slot is built before the task first runs, so a task dropped unstarted still posts a
  // result.
  tasks_.spawn(
      run_action_task(std::move(action), std::move(context), std::move(permit), ResultSlot(results_, std::move(path))));
}

boost::asio::awaitable<std::expected<FinishedAction, CoreError>> ActionTasks::next_finished() {
  auto done = co_await results_->take();
  if (!done) co_return std::unexpected(CoreError::cancelled("Sync stopped."));
  // Lowered only when a result is taken: with two spawned and one finished, running() stays 2
  // until this point. A cancelled wait leaves it as it was.
  --running_;
  co_return std::move(*done);
}

}  // namespace qv::sync
