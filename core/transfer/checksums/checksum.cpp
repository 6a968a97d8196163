/*
 * Binds the transfer code's checksum kinds to the platform's digest algorithms. A ChecksumState is
 * built for one kind, fed bytes in stream order through checksum_update, then given up to
 * checksum_finish, which moves the digest out to produce its base64 text.
 */
#include "core/transfer/checksums/checksum.h"

#include <utility>

namespace qv::transfer {
namespace {

checksum::Algorithm algorithm_of(ChecksumKind kind) {
  switch (kind) {
    case ChecksumKind::CRC32:
      return checksum::Algorithm::Crc32;
    case ChecksumKind::CRC32C:
      return checksum::Algorithm::Crc32c;
    case ChecksumKind::CRC64NVME:
      return checksum::Algorithm::Crc64Nvme;
    case ChecksumKind::SHA256:
      return checksum::Algorithm::Sha256;
    case ChecksumKind::MD5:
      return checksum::Algorithm::Md5;
  }
  // Reached only by a value outside the enumerators, since the switch covers each of them.
  return checksum::Algorithm::Sha256;
}

}  // namespace

std::string_view checksum_kind_name(ChecksumKind kind) { return checksum::algorithm_name(algorithm_of(kind)); }

ChecksumState::ChecksumState(ChecksumKind kind) : kind_(kind), digest_(algorithm_of(kind)) {}

void checksum_update(ChecksumState& state, std::span<const std::uint8_t> bytes) { state.digest_.update(bytes); }

void checksum_update(ChecksumState& state, std::string_view bytes) {
  checksum_update(state, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string checksum_finish(ChecksumState&& state) { return std::move(state.digest_).finish_base64(); }

}  // namespace qv::transfer
