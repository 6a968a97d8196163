#include "core/clock/clock.h"

#include <ctime>

namespace qv {

std::int64_t unix_ms_from(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0 || nanoseconds < 0) return 0;
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(seconds, 1000, &ms) || __builtin_add_overflow(ms, nanoseconds / 1'000'000, &ms)) return 0;
  return ms;
}

std::int64_t unix_now_ms() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return unix_ms_from(now.tv_sec, now.tv_nsec);
}

}  // namespace qv
