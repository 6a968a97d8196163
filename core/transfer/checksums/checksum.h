// Object checksums as the transfer engines compute and compare them: the running state of
// one byte stream and its text, the S3 form (base64 of the big-endian digest).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/checksum/checksum.h"

namespace qv::transfer {

// Declaration order is the index callers pass; do not reorder. MD5 is never an S3 checksum:
// it is what a single-part object's ETag shows.
enum class ChecksumKind : std::uint8_t { CRC32, CRC32C, CRC64NVME, SHA256, MD5 };

// "CRC32", "CRC32C", "CRC64NVME", "SHA256", "MD5": the names logs and verifications carry.
std::string_view checksum_kind_name(ChecksumKind kind);

class ChecksumState {
 public:
  explicit ChecksumState(ChecksumKind kind);
  ChecksumKind kind() const { return kind_; }

 private:
  friend void checksum_update(ChecksumState& state, std::span<const std::uint8_t> bytes);
  friend std::string checksum_finish(ChecksumState&& state);
  ChecksumKind kind_;
  checksum::Digest digest_;
};

void checksum_update(ChecksumState& state, std::span<const std::uint8_t> bytes);
void checksum_update(ChecksumState& state, std::string_view bytes);
// Consumes the state.
std::string checksum_finish(ChecksumState&& state);

}  // namespace qv::transfer
