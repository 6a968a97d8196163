/*
 * Turns a run's byte counters into a rate and a time left. A reading taken less than five seconds
 * after the window began averages over the whole run; a later one averages over the window and
 * then restarts it, so each such call changes what the next one measures from. The mutex covers
 * the window, while the byte counter is read without it.
 */
#include "core/transfer/control/progress_state.h"

#include <cmath>
#include <limits>

namespace qv::transfer {
namespace {

constexpr double kU64Max = 1.8446744073709552e19;

double seconds_of(ProgressState::Clock::duration d) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

ProgressState::Clock::duration non_negative(ProgressState::Clock::duration d) {
  return d < ProgressState::Clock::duration::zero() ? ProgressState::Clock::duration::zero() : d;
}

}  // namespace

ProgressSnapshot progress_snapshot(ProgressState& state, ProgressState::Clock::time_point now) {
  const std::uint64_t done = state.bytes_done.load(std::memory_order_relaxed);
  std::lock_guard lock(state.window_mutex);
  const auto age = non_negative(now - state.window.started_at);
  ProgressState::Clock::duration elapsed;
  std::uint64_t base = 0;
  if (std::chrono::duration_cast<std::chrono::seconds>(age).count() <= 4) {
    elapsed = non_negative(now - state.started_at);
    base = state.start_bytes;
  } else {
    elapsed = age;
    base = state.window.bytes;
    state.window = {now, done};
  }
  const double seconds = seconds_of(elapsed);
  // The count can drop below base after a take_back, so the difference stops at zero instead of
  // wrapping. A zero time gives infinity or NaN here, which the check on seconds catches first.
  const double rate = static_cast<double>(done > base ? done - base : 0) / seconds;
  std::uint64_t per_sec = 0;
  if (seconds <= 0.001)
    per_sec = 0;
  else if (rate > kU64Max)
    per_sec = std::numeric_limits<std::uint64_t>::max();
  else if (std::isnan(rate) || rate < 0)
    per_sec = 0;
  else
    per_sec = static_cast<std::uint64_t>(rate);

  std::optional<std::uint64_t> eta;
  if (state.bytes_total) {
    const std::uint64_t total = *state.bytes_total;
    if (per_sec != 0 && done < total) {
      // Rounded up, so 10 bytes left at 4 per second shows 3 seconds.
      const double left = std::ceil(static_cast<double>(total - done) / static_cast<double>(per_sec));
      eta = left >= kU64Max ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(left);
    } else if (done >= total) {
      eta = 0;
    }
  }
  return {done, state.bytes_total, per_sec, eta};
}

ProgressSnapshot progress_snapshot(ProgressState& state) {
  return progress_snapshot(state, ProgressState::Clock::now());
}

}  // namespace qv::transfer
