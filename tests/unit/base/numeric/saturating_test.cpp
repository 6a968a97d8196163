/*
 * Checks that saturating_add gives the plain sum when it fits and otherwise the nearer limit of
 * its type, for signed and unsigned integers.
 */
#include "base/numeric/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qv::numeric {
namespace {

TEST(SaturatingAdd, StopsAtTheBoundsOfItsType) {
  constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
  constexpr auto u64 = std::numeric_limits<std::uint64_t>::max();
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturating_add<std::uint32_t>(2, 3), 5u);
  // This sum lands exactly on the maximum without overflowing; the next one would wrap to 0.
  EXPECT_EQ(saturating_add<std::uint32_t>(u32 - 1, 1), u32);
  EXPECT_EQ(saturating_add<std::uint32_t>(u32, 1), u32);
  EXPECT_EQ(saturating_add<std::uint64_t>(u64 - 5, 10), u64);
  EXPECT_EQ(saturating_add<std::int64_t>(i64max - 1, 5), i64max);
  EXPECT_EQ(saturating_add<std::int64_t>(-5, 3), -2);
  // The true sum is 4 below the minimum, so it stops at the lower bound.
  EXPECT_EQ(saturating_add<std::int64_t>(i64min + 1, -5), i64min);
  std::uint32_t count = u32;
  count = saturating_add(count, 1);  // the literal takes the counter's type
  EXPECT_EQ(count, u32);
  // Also proves that the function works at compile time: 260 becomes 255, where wrapping would
  // give 4.
  static_assert(saturating_add<std::uint8_t>(250, 10) == 255);
}

}  // namespace
}  // namespace qv::numeric
