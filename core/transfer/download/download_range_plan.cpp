/*
 * Splits an object into download ranges numbered from 1, widening them when the base size would
 * give more than kMaxDownloadRanges.
 */
#include "core/transfer/download/download_job.h"

#include <algorithm>

namespace qv::transfer {

std::uint64_t RangePlan::length(std::uint32_t number) const {
  if (number == 0 || number > range_count) return 0;
  const std::uint64_t start = offset(number);
  if (start >= size) return 0;
  return std::min(range_size, size - start);
}

RangePlan plan_download_ranges(std::uint64_t size, std::uint64_t base) {
  constexpr std::uint64_t kMiB = 1ull << 20;
  if (base == 0) base = kDownloadRangeSize;
  auto ceil_div = [](std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); };
  std::uint64_t range_size = base;
  if (ceil_div(size, base) > kMaxDownloadRanges) {
    // Both divisions round up, so the wider range never brings the count back over the limit.
    range_size = ceil_div(ceil_div(size, kMaxDownloadRanges), kMiB) * kMiB;
  }
  // An empty object still gets one range, whose length is 0.
  const std::uint64_t count = std::max<std::uint64_t>(1, ceil_div(size, range_size));
  return RangePlan{size, range_size, static_cast<std::uint32_t>(count)};
}

}  // namespace qv::transfer
