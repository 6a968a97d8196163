#include "base/async/task_set.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <exception>
#include <unordered_map>

#include "base/async/strand_of.h"
#include "base/async/task_end.h"
#include "base/async/wait_queue.h"

namespace qv::async {
namespace detail {

namespace {

struct Task {
  explicit Task(const boost::asio::any_io_executor& ex) : strand(strand_of(ex)) {}
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal signal;  // touched only on `strand`
  bool finished = false;                    // likewise
};

}  // namespace

class TaskSetState final : public Waitable {
 public:
  explicit TaskSetState(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}

  boost::asio::any_io_executor executor;
  std::unordered_map<std::uint64_t, std::shared_ptr<Task>> tasks;
  std::uint64_t next_id = 0;
  bool closed = false;
  bool cancelling = false;  // cancel_from_now was called

  // Emitted on the task's strand, never concurrently with the coroutine itself.
  static void cancel(const std::shared_ptr<Task>& task) {
    boost::asio::post(task->strand, [task] {
      if (!task->finished) task->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }

  void cancel_all() {
    std::lock_guard lock(mutex);
    for (auto& [id, task] : tasks) cancel(task);
  }
};

}  // namespace detail

TaskSet::TaskSet(boost::asio::any_io_executor executor)
    : state_(std::make_shared<detail::TaskSetState>(std::move(executor))) {}

TaskSet::~TaskSet() {
  state_->cancel_all();
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->queue.wake_all(wake, detail::closed_code());
}

void TaskSet::spawn(boost::asio::awaitable<void> task) {
  spawn(state_->executor, std::move(task), TaskEnd(state_->executor, "a task of a set"));
}

void TaskSet::spawn(const boost::asio::any_io_executor& on, boost::asio::awaitable<void> task, TaskEnd end) {
  auto state = state_;
  auto entry = std::make_shared<detail::Task>(on);
  std::uint64_t id = 0;
  bool cancelled = false;
  {
    std::lock_guard lock(state->mutex);
    id = state->next_id++;
    state->tasks.emplace(id, entry);
    cancelled = state->cancelling;
  }
  // Unlocked: on the spawner's own strand the task may run, and finish, inside co_spawn.
  // The completion has no executor of its own, so it runs on the task's strand and the
  // cancellation handler co_spawn installs emits synchronously there.
  boost::asio::co_spawn(entry->strand, std::move(task),
                        boost::asio::bind_cancellation_slot(
                            entry->signal.slot(), [state, id, entry, end = std::move(end)](std::exception_ptr e) {
                              end(e);
                              entry->finished = true;
                              detail::Wakeups wake;
                              std::lock_guard lock(state->mutex);
                              state->tasks.erase(id);
                              if (state->tasks.empty()) state->queue.wake_all(wake);
                            }));
  // Posted after the start, so it reaches the task at its first wait.
  if (cancelled) detail::TaskSetState::cancel(entry);
}

void TaskSet::cancel_all() { state_->cancel_all(); }

void TaskSet::cancel_from_now() {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelling = true;
  }
  state_->cancel_all();
}

boost::asio::awaitable<std::expected<void, AsyncError>> TaskSet::wait_all() {
  auto state = state_;
  auto enqueue_fn = [state](const std::shared_ptr<detail::WaitNode>& node) -> std::optional<detail::ErrorCode> {
    if (state->tasks.empty()) return detail::ErrorCode{};
    if (state->closed) return detail::closed_code();
    state->queue.push_back(node);
    return std::nullopt;
  };
  detail::Enqueue enqueue(enqueue_fn);
  auto ec = co_await detail::park(*state, enqueue);
  if (ec) co_return std::unexpected(detail::to_async_error(ec));
  co_return std::expected<void, AsyncError>{};
}

std::size_t TaskSet::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->tasks.size();
}

}  // namespace qv::async
