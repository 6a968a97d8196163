/*
 * Implements a coroutine mutex as one flag and a queue of waiters in a state shared by the mutex,
 * its guards and running lock calls. A lock call takes the free flag or queues itself, and a
 * guard's unlock wakes the front waiter or clears the flag. The enqueue step takes no lock itself,
 * so it relies on park holding the state's mutex.
 */
#include "base/async/async_mutex.h"

#include "base/async/wait_queue.h"

namespace qv::async {
namespace detail {

class MutexState final : public Waitable {
 public:
  bool locked = false;

  // Hands the lock straight to the next waiter, so nobody can barge in between.
  void release(Wakeups& wake) {
    if (queue.empty()) {
      locked = false;
    } else {
      // The flag stays true: with A holding and B, C queued, A's release makes B the owner and
      // leaves C in front.
      queue.wake_front(wake);
    }
  }
};

}  // namespace detail

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::MutexState>()) {}

AsyncMutex::~AsyncMutex() {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  state_->queue.wake_all(wake, detail::closed_code());
}

boost::asio::awaitable<std::expected<AsyncMutex::Guard, AsyncError>> AsyncMutex::lock() {
  auto state = state_;
  auto enqueue_fn = [state](const std::shared_ptr<detail::WaitNode>& node) -> std::optional<detail::ErrorCode> {
    if (!state->locked) {
      state->locked = true;
      return detail::ErrorCode{};
    }
    state->queue.push_back(node);
    return std::nullopt;
  };
  detail::Enqueue enqueue(enqueue_fn);
  auto ec = co_await detail::park(*state, enqueue);
  if (ec) co_return std::unexpected(detail::to_async_error(ec));
  co_return Guard(std::move(state));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() { unlock(); }

void AsyncMutex::Guard::unlock() {
  if (!state_) return;
  // Emptying state_ first turns a second unlock, or the later destructor, into a no-op.
  auto state = std::move(state_);
  // Declared before the lock guard, so it is destroyed only after the mutex is released.
  detail::Wakeups wake;
  std::lock_guard lock(state->mutex);
  state->release(wake);
}

}  // namespace qv::async
