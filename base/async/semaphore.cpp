/*
 * Counts permits behind one mutex and serves waiters from a queue in arrival order. An acquire
 * takes its permits at once or queues a node carrying the amount it wants. Permits coming back
 * pass through grant, which pays the nodes at the head before waking them, so a woken waiter
 * already owns its permits and only wraps them in a Permit. Each Permit shares ownership of the
 * state and can give back after the Semaphore is gone.
 */
#include "base/async/semaphore.h"

#include "base/async/wait_queue.h"

namespace qv::async {
namespace detail {

class SemaphoreState final : public Waitable {
 public:
  std::uint64_t permits = 0;
  bool closed = false;

  // Expects the mutex to be held. Stops at the first node that wants more than is free: with 5
  // permits and nodes wanting 3, 4 and 1, the first is paid, 2 stay free, and the 1 waits behind
  // the 4.
  void grant(Wakeups& wake) {
    while (!queue.empty() && queue.front().value <= permits) {
      permits -= queue.front().value;
      queue.wake_front(wake);
    }
  }

  void give_back(std::uint64_t n) {
    Wakeups wake;
    std::lock_guard lock(mutex);
    permits += n;
    grant(wake);
  }

  // A cancelled head may have been what held the others back.
  void after_withdraw(const WaitNode&, Wakeups& wake) override { grant(wake); }
};

}  // namespace detail

Semaphore::Semaphore(std::uint64_t permits) : state_(std::make_shared<detail::SemaphoreState>()) {
  state_->permits = permits;
}

Semaphore::~Semaphore() { close(); }

namespace {

// Under the state's lock: takes the permits at once, or queues the waiter behind the others.
auto enqueue_for(detail::SemaphoreState& state, std::uint64_t n) {
  return [&state, n](const std::shared_ptr<detail::WaitNode>& node) -> std::optional<detail::ErrorCode> {
    if (state.closed) return detail::closed_code();
    // Enough free permits do not suffice while others wait: with 2 free and a waiter for 4 queued,
    // a request for 1 queues as well.
    if (state.queue.empty() && state.permits >= n) {
      state.permits -= n;
      return detail::ErrorCode{};
    }
    node->value = n;
    state.queue.push_back(node);
    return std::nullopt;
  };
}

}  // namespace

boost::asio::awaitable<std::expected<Semaphore::Permit, AsyncError>> Semaphore::acquire(std::uint64_t n) {
  // enqueue_fn refers to the state by reference, so this share keeps it alive during the wait.
  auto state = state_;
  auto enqueue_fn = enqueue_for(*state, n);
  detail::Enqueue enqueue(enqueue_fn);
  auto ec = co_await detail::park(*state, enqueue);
  if (ec) co_return std::unexpected(detail::to_async_error(ec));
  // The permits were already deducted, by enqueue_fn or by grant.
  co_return Permit(std::move(state), n);
}

void Semaphore::acquire_then(std::uint64_t n, boost::asio::any_io_executor executor, AcquireDone done) {
  auto enqueue_fn = enqueue_for(*state_, n);
  detail::Enqueue enqueue(enqueue_fn);
  detail::park_call(*state_, enqueue,
                    detail::ParkedCall{std::move(executor),
                                       [state = state_, n, done = std::move(done)](detail::ErrorCode ec) mutable {
                                         if (ec)
                                           done(std::unexpected(detail::to_async_error(ec)));
                                         else
                                           done(Permit(std::move(state), n));
                                       }});
}

std::expected<Semaphore::Permit, TryAcquireError> Semaphore::try_acquire(std::uint64_t n) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return std::unexpected(TryAcquireError::Closed);
  if (!state_->queue.empty() || state_->permits < n) {
    return std::unexpected(TryAcquireError::NoPermits);
  }
  state_->permits -= n;
  return Permit(state_, n);
}

void Semaphore::add_permits(std::uint64_t n) { state_->give_back(n); }

std::uint64_t Semaphore::forget_permits(std::uint64_t n) {
  std::lock_guard lock(state_->mutex);
  // Permits in use are not touched: with 3 free, asking for 5 takes 3.
  auto taken = std::min(n, state_->permits);
  state_->permits -= taken;
  return taken;
}

std::uint64_t Semaphore::available_permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->permits;
}

void Semaphore::close() {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  // Set under the same lock that wakes the queue, so no waiter can slip in afterwards and be left
  // there.
  state_->closed = true;
  state_->queue.wake_all(wake, detail::closed_code());
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    count_ = other.count_;
  }
  return *this;
}

Semaphore::Permit::~Permit() { release(); }

void Semaphore::Permit::release() {
  if (!state_) return;
  // Emptying state_ first makes a second release do nothing, while the local share keeps the state
  // alive through give_back.
  auto state = std::move(state_);
  if (count_ != 0) state->give_back(count_);
}

// Without a state the destructor's release returns early, so the permits stay deducted.
void Semaphore::Permit::forget() { state_.reset(); }

}  // namespace qv::async
