/*
 * Implements a wake-up primitive from a queue of waiters, a single stored permit and an epoch
 * counter. notify_one wakes the front waiter or stores the permit, while notify_waiters bumps the
 * epoch and wakes the whole queue. A wait compares its ticket's epoch first, then tries the
 * permit, and parks only if neither lets it through.
 */
#include "base/async/notify.h"

#include "base/async/wait_queue.h"

namespace qv::async {
namespace detail {

class NotifyState final : public Waitable {
 public:
  bool permit = false;
  std::uint64_t epoch = 0;
};

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

Notify::~Notify() {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  state_->queue.wake_all(wake, detail::closed_code());
}

void Notify::notify_one() {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) {
    // A flag, not a count: three calls with nobody waiting still let only one later wait through.
    state_->permit = true;
  } else {
    state_->queue.wake_front(wake);
  }
}

void Notify::notify_waiters() {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  // With a ticket from epoch 3, this makes it 4, so a wait that starts afterwards sees the
  // difference and returns at once.
  ++state_->epoch;
  state_->queue.wake_all(wake);
}

Notify::Ticket Notify::ticket() const {
  std::lock_guard lock(state_->mutex);
  return Ticket{state_->epoch};
}

// The ticket is taken at the call, so a notify_waiters between the call and its co_await still
// counts.
boost::asio::awaitable<std::expected<void, AsyncError>> Notify::wait() { return wait(ticket()); }

boost::asio::awaitable<std::expected<void, AsyncError>> Notify::wait(Ticket ticket) {
  auto state = state_;
  auto enqueue_fn = [state, ticket](const std::shared_ptr<detail::WaitNode>& node) -> std::optional<detail::ErrorCode> {
    // A notify_waiters since the ticket wakes this wait without spending the stored permit.
    if (state->epoch != ticket.epoch) return detail::ErrorCode{};
    if (state->permit) {
      state->permit = false;
      return detail::ErrorCode{};
    }
    state->queue.push_back(node);
    return std::nullopt;
  };
  detail::Enqueue enqueue(enqueue_fn);
  auto ec = co_await detail::park(*state, enqueue);
  if (ec) co_return std::unexpected(detail::to_async_error(ec));
  co_return std::expected<void, AsyncError>{};
}

}  // namespace qv::async
