/*
 * Translates the checksum choice from its byte, and into the request's algorithm name and the kind
 * used for comparing.
 */
#include "core/transfer/upload/upload_job.h"

namespace qv::transfer {

std::optional<UploadChecksum> upload_checksum_from_byte(std::uint8_t value) {
  // Bounded by the last enumerator: 0 to 2 pass and 3 gives none. An algorithm appended to the
  // enum needs this bound moved.
  if (value > static_cast<std::uint8_t>(UploadChecksum::SHA256)) return std::nullopt;
  return static_cast<UploadChecksum>(value);
}

std::string_view upload_checksum_algorithm(UploadChecksum checksum) {
  switch (checksum) {
    case UploadChecksum::CRC32:
      return "CRC32";
    case UploadChecksum::CRC64NVME:
      return "CRC64NVME";
    case UploadChecksum::SHA256:
      return "SHA256";
  }
  // Reached only by a value outside the enum.
  return "CRC32";
}

ChecksumKind upload_checksum_kind(UploadChecksum checksum) {
  switch (checksum) {
    case UploadChecksum::CRC32:
      return ChecksumKind::CRC32;
    case UploadChecksum::CRC64NVME:
      return ChecksumKind::CRC64NVME;
    case UploadChecksum::SHA256:
      return ChecksumKind::SHA256;
  }
  return ChecksumKind::CRC32;
}

}  // namespace qv::transfer
