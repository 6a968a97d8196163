// The ranges a download is cut into: 8 MiB each, growing in whole MiB past 10,000 ranges.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/transfer/download/download_job.h"

namespace qv::transfer {
namespace {

struct RangePlanCase {
  std::uint64_t size;
  std::uint64_t range_size;
  std::uint32_t count;
  std::uint64_t last;  // length of the last range
};

TEST(DownloadRangePlan, EightMebibytesUntilTenThousandRangesThenWholeMebibytes) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // A size of 0 still plans one range, with length 0. 83,886,080,000 bytes is exactly 10,000
  // ranges of 8 MiB, so one byte more moves to 9 MiB and 8,889 ranges. At 5 TiB a ten-thousandth
  // is about 524.3 MiB, which rounds up to 525.
  const RangePlanCase cases[] = {
      {0, 8 * kMiB, 1, 0},
      {8 * kMiB, 8 * kMiB, 1, 8 * kMiB},
      {8 * kMiB + 1, 8 * kMiB, 2, 1},
      {83'886'080'000, 8 * kMiB, 10'000, 8 * kMiB},
      {83'886'080'001, 9 * kMiB, 8'889, 83'886'080'001 - 8'888 * 9 * kMiB},
      {5ull << 40, 525 * kMiB, 9'987, (5ull << 40) - 9'986 * 525 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const RangePlan plan = plan_download_ranges(c.size);
    EXPECT_EQ(plan.size, c.size);
    EXPECT_EQ(plan.range_size, c.range_size);
    EXPECT_EQ(plan.range_count, c.count);
    // Ranges are numbered from 1, so the last one starts after range_count - 1 full ranges. A
    // number past the end has length 0.
    EXPECT_EQ(plan.offset(plan.range_count), (plan.range_count - 1) * plan.range_size);
    EXPECT_EQ(plan.length(plan.range_count), c.last);
    EXPECT_EQ(plan.length(plan.range_count + 1), 0u);
  }
}

}  // namespace
}  // namespace qv::transfer
