/*
 * Chooses from an object's checksum headers a value that covers the whole object.
 * full_object_checksum applies the acceptance rules to one kind, using the ETag only when the
 * answer gives no type, and preferred_full_object_checksum tries the kinds in a fixed order until
 * one passes.
 */
#include "core/transfer/checksums/full_object_checksum.h"

#include <array>

#include "base/text/ascii_case.h"
#include "base/text/unicode_space.h"
#include "core/transfer/checksums/etag_md5.h"

namespace qv::transfer {
namespace {

const std::optional<std::string>& value_of(const aws::s3::Checksums& view, ChecksumKind kind) {
  switch (kind) {
    case ChecksumKind::CRC32:
      return view.crc32;
    case ChecksumKind::CRC32C:
      return view.crc32c;
    case ChecksumKind::CRC64NVME:
      return view.crc64nvme;
    case ChecksumKind::SHA256:
      return view.sha256;
    case ChecksumKind::MD5:
      break;  // never a checksum header
  }
  // The result is a reference, so the empty answer needs storage that outlives the call; the other
  // cases refer into `view`.
  static const std::optional<std::string> none;
  return none;
}

}  // namespace

std::optional<std::string> full_object_checksum(const aws::s3::Checksums& view, std::string_view etag,
                                                ChecksumKind kind) {
  const std::optional<std::string>& raw = value_of(view, kind);
  if (!raw) return std::nullopt;
  const std::string_view value = trim_unicode_space(*raw);
  if (value.empty()) return std::nullopt;
  const std::string_view type = view.type ? trim_unicode_space(*view.type) : std::string_view();
  // A stated type settles the matter: "COMPOSITE" is refused here, and "FULL_OBJECT" skips the
  // ETag test below.
  if (!type.empty() && !ascii_iequals(type, "FULL_OBJECT")) return std::nullopt;
  if (type.empty() && multipart_etag_of(std::string(etag))) return std::nullopt;
  // Standard base64 has no '-', so a dash marks a parts suffix, whatever the type says.
  if (value.find('-') != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

std::optional<std::pair<std::string, ChecksumKind>> preferred_full_object_checksum(const aws::s3::Checksums& view,
                                                                                   std::string_view etag) {
  constexpr std::array kOrder = {ChecksumKind::SHA256, ChecksumKind::CRC64NVME, ChecksumKind::CRC32C,
                                 ChecksumKind::CRC32};
  for (ChecksumKind kind : kOrder) {
    if (auto value = full_object_checksum(view, etag, kind)) return std::pair{std::move(*value), kind};
  }
  return std::nullopt;
}

}  // namespace qv::transfer
