// How a file size is cut into multipart parts: the one rule the upload, copy and sync engines
// and the transfer plan share.
#pragma once

#include <cstdint>
#include <expected>

#include "core/errors/core_error.h"

namespace qv::transfer {

inline constexpr std::uint64_t kUploadPartSize = 16ull << 20;
inline constexpr std::uint64_t kMinUploadPartSize = 5ull << 20;
inline constexpr std::uint32_t kMaxUploadParts = 10000;
inline constexpr std::uint64_t kMaxObjectSize = 5ull << 40;

struct PartPlan {
  std::uint64_t total_bytes = 0;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 1;

  bool operator==(const PartPlan&) const = default;
  // Part `number` (from 1) starts here and has this many bytes; 0 outside the plan.
  std::uint64_t offset(std::uint32_t number) const { return std::uint64_t{number - 1} * part_size; }
  std::uint64_t length(std::uint32_t number) const;
};

// `default_part_size` (never 0) unless that makes more than 10,000 parts; then whole MiB, at
// least 5 MiB. Over 5 TiB: InvalidInput on "size".
std::expected<PartPlan, CoreError> plan_upload_parts(std::uint64_t size, std::uint64_t default_part_size);

}  // namespace qv::transfer
