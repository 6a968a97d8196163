#pragma once

#include <cstddef>
#include <memory>

#include "base/async/clock.h"

namespace qv::async {

namespace detail {
class ManualClockState;
}

// A clock that moves only when told to. Safe to share between threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall = WallTime{} + std::chrono::hours(24 * 365 * 56));
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  ~ManualClock() override;  // sleepers still waiting wake with Closed

  Instant now() const override;
  WallTime wall_now() const override;
  boost::asio::awaitable<std::expected<void, AsyncError>> sleep_until(Instant deadline) override;

  // Moves both clocks forward and wakes every sleeper now due, earliest deadline first
  // (equal deadlines in the order they went to sleep).
  void advance(Duration by);
  // Sets the wall clock alone; sleepers are not affected.
  void set_wall(WallTime wall);
  std::size_t sleeper_count() const;

 private:
  std::shared_ptr<detail::ManualClockState> state_;
};

}  // namespace qv::async
