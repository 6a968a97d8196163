/*
 * Turns a CRC32 into the text S3 uses for it: base64 of four bytes, most significant first, so
 * 0x01020304 becomes AQIDBA==.
 */
#include "core/copy/copy_request_fields.h"

#include "platform/checksum/checksum.h"

namespace qv::transfer {

std::string crc32_text(std::uint32_t crc) {
  checksum::DigestBytes digest;
  digest.bytes = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                  static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
  digest.size = 4;
  return checksum::base64_text(digest);
}

}  // namespace qv::transfer
