// The millisecond wall clock behind every stored or sent time.
#pragma once

#include <cstdint>

namespace qv {

// Milliseconds since the Unix epoch; 0 when the clock reads before the epoch or beyond what
// 64 bits hold.
std::int64_t unix_now_ms();

// The same conversion for a given reading (seconds and nanoseconds since the epoch).
std::int64_t unix_ms_from(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace qv
