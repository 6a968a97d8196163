/*
 * Checks that seconds and nanoseconds become Unix milliseconds with the remainder cut off, and
 * that a reading before the epoch or beyond 64 bits gives 0.
 */
#include "core/clock/clock.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

TEST(Clock, MillisecondsFromAReading) {
  EXPECT_EQ(unix_ms_from(1, 999'999'000), 1999);
  EXPECT_EQ(unix_ms_from(0, 0), 0);
  EXPECT_EQ(unix_ms_from(-1, 999'999'999), 0);  // before the epoch
  EXPECT_EQ(unix_ms_from(1'700'000'000, 123'456'789), 1'700'000'000'123);
  // The 64-bit maximum ends in 807, so 807 ms still fit on top of these seconds.
  const std::int64_t max_s = std::numeric_limits<std::int64_t>::max() / 1000;
  EXPECT_EQ(unix_ms_from(max_s, 807'000'000), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(unix_ms_from(max_s, 808'000'000), 0);  // does not fit
  EXPECT_EQ(unix_ms_from(std::numeric_limits<std::int64_t>::max(), 0), 0);
}

TEST(Clock, NowIsAfter2020) { EXPECT_GT(unix_now_ms(), 1'577'836'800'000); }

}  // namespace
}  // namespace qv
