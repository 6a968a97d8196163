/*
 * Implements a clock for tests whose time stands still until advance is called. Sleepers park in a
 * queue ordered by deadline, and advance moves both times and then wakes from the front while
 * deadlines are due. The state is shared with the sleeps, so one may start or continue after the
 * clock is destroyed, and it then ends with Closed.
 */
#include "base/async/manual_clock.h"

#include "base/async/wait_queue.h"

namespace qv::async {
namespace detail {

class ManualClockState final : public Waitable {
 public:
  // Starts far from the steady clock's epoch so that subtracting durations stays meaningful.
  Clock::Instant now = Clock::Instant{} + std::chrono::hours(1);
  Clock::WallTime wall;
  bool closed = false;  // the clock is gone: a sleep made before then wakes Closed
};

namespace {
std::uint64_t ticks(Clock::Instant t) {
  auto count = t.time_since_epoch().count();
  // A negative count would turn into a huge unsigned value and sort last; clamping to 0 puts it
  // first.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}
}  // namespace

}  // namespace detail

ManualClock::ManualClock(WallTime wall) : state_(std::make_shared<detail::ManualClockState>()) { state_->wall = wall; }

ManualClock::~ManualClock() {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  // Waking the queue reaches only sleeps already parked; the flag catches those created earlier
  // but not yet awaited.
  state_->closed = true;
  state_->queue.wake_all(wake, detail::closed_code());
}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

Clock::WallTime ManualClock::wall_now() const {
  std::lock_guard lock(state_->mutex);
  return state_->wall;
}

namespace {

// Holds the state, not the clock: a sleep already made outlives the clock and wakes Closed.
boost::asio::awaitable<std::expected<void, AsyncError>> sleep_on(std::shared_ptr<detail::ManualClockState> state,
                                                                 Clock::Instant deadline) {
  auto enqueue_fn = [state,
                     deadline](const std::shared_ptr<detail::WaitNode>& node) -> std::optional<detail::ErrorCode> {
    // Checked before the deadline, so once the clock is gone even a sleep that is already due
    // reports Closed.
    if (state->closed) return detail::closed_code();
    if (deadline <= state->now) return detail::ErrorCode{};
    node->value = detail::ticks(deadline);
    state->queue.insert_ordered(node);
    return std::nullopt;
  };
  detail::Enqueue enqueue(enqueue_fn);
  auto ec = co_await detail::park(*state, enqueue);
  if (ec) co_return std::unexpected(detail::to_async_error(ec));
  co_return std::expected<void, AsyncError>{};
}

}  // namespace

boost::asio::awaitable<std::expected<void, AsyncError>> ManualClock::sleep_until(Instant deadline) {
  // Copies the shared state at the call, so awaiting the result later does not touch the clock.
  return sleep_on(state_, deadline);
}

void ManualClock::advance(Duration by) {
  detail::Wakeups wake;
  std::lock_guard lock(state_->mutex);
  state_->now += by;
  state_->wall += std::chrono::duration_cast<WallTime::duration>(by);
  const auto due = detail::ticks(state_->now);
  // Stops at the first sleeper not yet due, which is enough because the queue is ordered. From 1 h
  // with sleepers at 1 h + 10 ms and 1 h + 30 ms, advancing 20 ms wakes the first and keeps the
  // second.
  while (!state_->queue.empty() && state_->queue.front().value <= due) {
    state_->queue.wake_front(wake);
  }
}

void ManualClock::set_wall(WallTime wall) {
  std::lock_guard lock(state_->mutex);
  state_->wall = wall;
}

std::size_t ManualClock::sleeper_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace qv::async
