/*
 * Implements a first-come read-write lock over a reader count, a writer flag and one queue holding
 * both kinds of waiter. A caller gets in at once only when nobody is queued; otherwise it parks,
 * and a later unlock or withdrawal runs grant to admit waiters from the head. Whoever grants also
 * updates the count or flag, so a woken waiter already owns its share and only wraps it in a
 * guard.
 */
#include "base/async/async_rwlock.h"

#include "base/async/wait_queue.h"

namespace qv::async {
namespace detail {

namespace {
// Stored in a queued node's value, where grant reads them to tell the two kinds of waiter apart.
constexpr std::uint64_t kReader = 0;
constexpr std::uint64_t kWriter = 1;
}  // namespace

class RwLockState final : public Waitable {
 public:
  // Never nonzero while writer is true: each path that raises one checks the other first.
  std::uint64_t readers = 0;
  bool writer = false;

  // The empty-queue test keeps a new reader from overtaking a queued writer, even while other
  // readers are inside.
  bool can_read_now() const { return !writer && queue.empty(); }
  bool can_write_now() const { return !writer && readers == 0 && queue.empty(); }

  // Grants from the head: one writer, or every reader up to the next writer.
  void grant(Wakeups& wake) {
    // With the lock free and R R W R queued, both first readers enter and the loop returns at W
    // because readers is 2. The second reader's unlock brings it to 0 and admits W, whose own
    // unlock admits the last R.
    while (!queue.empty() && !writer) {
      if (queue.front().value == kWriter) {
        if (readers != 0) return;
        writer = true;
      } else {
        ++readers;
      }
      queue.wake_front(wake);
    }
  }

  // A withdrawn writer may have been all that blocked those behind it: with one reader inside and
  // W R queued, cancelling W lets R in at once instead of at the next unlock.
  void after_withdraw(const WaitNode&, Wakeups& wake) override { grant(wake); }
};

}  // namespace detail

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<detail::RwLockState>()) {}

AsyncRwLock::~AsyncRwLock() {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  state_->queue.wake_all(wake, detail::closed_code());
}

boost::asio::awaitable<std::expected<AsyncRwLock::ReadGuard, AsyncError>> AsyncRwLock::read() {
  auto state = state_;
  auto enqueue_fn = [state](const std::shared_ptr<detail::WaitNode>& node) -> std::optional<detail::ErrorCode> {
    if (state->can_read_now()) {
      ++state->readers;
      return detail::ErrorCode{};
    }
    node->value = detail::kReader;
    state->queue.push_back(node);
    return std::nullopt;
  };
  detail::Enqueue enqueue(enqueue_fn);
  auto ec = co_await detail::park(*state, enqueue);
  if (ec) co_return std::unexpected(detail::to_async_error(ec));
  co_return ReadGuard(std::move(state));
}

boost::asio::awaitable<std::expected<AsyncRwLock::WriteGuard, AsyncError>> AsyncRwLock::write() {
  auto state = state_;
  auto enqueue_fn = [state](const std::shared_ptr<detail::WaitNode>& node) -> std::optional<detail::ErrorCode> {
    if (state->can_write_now()) {
      state->writer = true;
      return detail::ErrorCode{};
    }
    node->value = detail::kWriter;
    state->queue.push_back(node);
    return std::nullopt;
  };
  detail::Enqueue enqueue(enqueue_fn);
  auto ec = co_await detail::park(*state, enqueue);
  if (ec) co_return std::unexpected(detail::to_async_error(ec));
  co_return WriteGuard(std::move(state));
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  std::lock_guard lock(state_->mutex);
  if (!state_->can_read_now()) return std::nullopt;
  ++state_->readers;
  return ReadGuard(state_);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  std::lock_guard lock(state_->mutex);
  if (!state_->can_write_now()) return std::nullopt;
  state_->writer = true;
  return WriteGuard(state_);
}

AsyncRwLock::ReadGuard& AsyncRwLock::ReadGuard::operator=(ReadGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncRwLock::ReadGuard::~ReadGuard() { unlock(); }

void AsyncRwLock::ReadGuard::unlock() {
  if (!state_) return;
  auto state = std::move(state_);
  detail::Wakeups wake;
  std::lock_guard lock(state->mutex);
  // Matches the one increment made when this guard's share was granted, so the count cannot drop
  // below zero.
  --state->readers;
  state->grant(wake);
}

AsyncRwLock::WriteGuard& AsyncRwLock::WriteGuard::operator=(WriteGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncRwLock::WriteGuard::~WriteGuard() { unlock(); }

void AsyncRwLock::WriteGuard::unlock() {
  if (!state_) return;
  auto state = std::move(state_);
  detail::Wakeups wake;
  std::lock_guard lock(state->mutex);
  // Must be cleared before grant, whose loop does not run while a writer is set.
  state->writer = false;
  state->grant(wake);
}

}  // namespace qv::async
