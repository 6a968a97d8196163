#include "core/copy/copy_request_fields.h"

#include "platform/checksum/checksum.h"

namespace qv::transfer {

std::optional<std::string> present_text(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string crc32_text(std::uint32_t crc) {
  checksum::DigestBytes digest;
  digest.bytes = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                  static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
  digest.size = 4;
  return checksum::base64_text(digest);
}

void set_copy_write_condition(const CopyJob& job, std::optional<std::string>& if_none_match,
                              std::optional<std::string>& if_match) {
  if (!job.overwrite) {
    if_none_match = "*";
  } else if (job.replace_etag) {
    if_match = *job.replace_etag;
  }
}

}  // namespace qv::transfer
