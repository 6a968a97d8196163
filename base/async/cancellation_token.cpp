/*
 * Implements a one-way cancel flag with a queue of coroutines waiting for it, both in a state that
 * copies of the token share. Cancelling sets the flag and wakes the queue; a wait that starts
 * later sees the flag and completes without queueing. Nothing resets the flag, so cancelling again
 * is harmless.
 */
#include "base/async/cancellation_token.h"

#include <atomic>

#include "base/async/wait_queue.h"

namespace qv::async {
namespace detail {

class TokenState final : public Waitable {
 public:
  std::atomic<bool> cancelled{false};
};

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::TokenState>()) {}

void CancellationToken::cancel() const {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  // Set under the mutex, before waking. The release store pairs with the acquire load in
  // is_cancelled, which takes no lock.
  state_->cancelled.store(true, std::memory_order_release);
  state_->queue.wake_all(wake);
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

boost::asio::awaitable<std::expected<void, AsyncError>> CancellationToken::cancelled() const {
  auto state = state_;
  auto enqueue_fn = [state](const std::shared_ptr<detail::WaitNode>& node) -> std::optional<detail::ErrorCode> {
    if (state->cancelled.load(std::memory_order_relaxed)) return detail::ErrorCode{};
    state->queue.push_back(node);
    return std::nullopt;
  };
  detail::Enqueue enqueue(enqueue_fn);
  auto ec = co_await detail::park(*state, enqueue);
  if (ec) co_return std::unexpected(detail::to_async_error(ec));
  co_return std::expected<void, AsyncError>{};
}

}  // namespace qv::async
