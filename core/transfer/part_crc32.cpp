/*
 * Derives the CRC-32 of a whole object from those of its parts, without reading the data again.
 * Each part's saved text is stripped of its prefix, decoded and folded in by part number; one part
 * missing, without a checksum or malformed gives no value at all.
 */
#include "core/transfer/part_crc32.h"

#include <openssl/evp.h>

#include <array>

#include "platform/checksum/checksum.h"

namespace qv::transfer {
namespace {

std::optional<std::uint32_t> crc32_of_text(std::string_view text) {
  // Four bytes make 8 base64 characters ending in "==". EVP_DecodeBlock counts the padding as zero
  // bytes, hence 6, of which the first four are used.
  if (text.size() != 8 || text.substr(6) != "==") return std::nullopt;
  std::array<unsigned char, 6> out{};
  if (EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), 8) != 6) return std::nullopt;
  return (std::uint32_t{out[0]} << 24) | (std::uint32_t{out[1]} << 16) | (std::uint32_t{out[2]} << 8) | out[3];
}

}  // namespace

std::optional<std::uint32_t> combine_part_crc32(const std::vector<JournalPart>& parts, std::uint32_t part_count,
                                                std::string_view prefix) {
  // Indexed by part number, with slot 0 unused, so the order of `parts` does not matter; for a
  // repeated number the later entry wins.
  std::vector<const JournalPart*> by_number(part_count + std::size_t{1}, nullptr);
  for (const auto& p : parts)
    if (p.part >= 1 && p.part <= part_count) by_number[p.part] = &p;
  std::uint32_t crc = 0;
  for (std::uint32_t n = 1; n <= part_count; ++n) {
    const JournalPart* part = by_number[n];
    if (!part || !part->checksum || !std::string_view(*part->checksum).starts_with(prefix)) return std::nullopt;
    auto value = crc32_of_text(std::string_view(*part->checksum).substr(prefix.size()));
    if (!value) return std::nullopt;
    crc = checksum::crc32_combine(crc, *value, part->bytes);
  }
  return crc;
}

// Most significant byte first, the order crc32_of_text reads back.
std::string crc32_text(std::uint32_t crc) {
  checksum::DigestBytes digest;
  digest.bytes = {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                  static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
  digest.size = 4;
  return checksum::base64_text(digest);
}

}  // namespace qv::transfer
