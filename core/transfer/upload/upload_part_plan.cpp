/*
 * Cuts an object into numbered parts, growing the part size when the default would need too many,
 * and works out how long a given part is.
 */
#include "core/transfer/upload/upload_part_plan.h"

#include <algorithm>

namespace qv::transfer {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// Adding b - 1 before dividing could wrap near the top of the range; this form cannot.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

std::uint64_t PartPlan::length(std::uint32_t number) const {
  if (number == 0 || number > part_count) return 0;
  const std::uint64_t start = offset(number);
  if (start >= total_bytes) return 0;
  return std::min(part_size, total_bytes - start);
}

std::expected<PartPlan, CoreError> plan_upload_parts(std::uint64_t size, std::uint64_t default_part_size) {
  if (size > kMaxObjectSize)
    return std::unexpected(
        CoreError::invalid_input("size", "That file is larger than the 5 TiB maximum for a single S3 object."));
  const std::uint64_t base = std::max<std::uint64_t>(default_part_size, 1);
  std::uint64_t part_size = base;
  std::uint64_t count = ceil_div(size, part_size);
  if (count > kMaxUploadParts) {
    // 200 GiB at 16 MiB would be 12,800 parts. An even split into 10,000 needs 21,474,837 bytes
    // each, rounded up to 21 MiB, which gives 9,753 parts.
    part_size = std::max(ceil_div(ceil_div(size, kMaxUploadParts), kMiB) * kMiB, kMinUploadPartSize);
    count = ceil_div(size, part_size);
    if (count > kMaxUploadParts)
      return std::unexpected(CoreError::internal("That file cannot be split into a valid multipart upload."));
  }
  // An empty file still gets one part, whose length comes out as 0.
  if (count == 0) count = 1;
  return PartPlan{size, part_size, static_cast<std::uint32_t>(count)};
}

}  // namespace qv::transfer
