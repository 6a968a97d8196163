/*
 * Derives a whole object's CRC from the CRCs and lengths of its parts, without reading the bytes
 * again. Journal texts are stripped of their prefix, decoded strictly to integers, folded together
 * in part order and encoded again. The range functions choose the kind and prefix a range is
 * recorded with and split such a record back into the two.
 */
#include "core/transfer/checksums/part_crc32.h"

#include <openssl/evp.h>

#include <array>

#include "platform/checksum/checksum.h"

namespace qv::transfer {
namespace {

// A CRC of type UInt, combined with the platform's function for its polynomial.
template <class UInt>
using CombineFn = UInt (*)(UInt, UInt, std::uint64_t);

template <class UInt>
checksum::DigestBytes big_endian(UInt value) {
  checksum::DigestBytes digest;
  digest.size = sizeof(UInt);
  for (std::size_t i = 0; i < sizeof(UInt); ++i) {
    digest.bytes[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(UInt) - 1 - i)));
  }
  return digest;
}

// Only the one text the value's bytes encode to: the decoded value must encode back to it.
template <class UInt>
std::optional<UInt> value_of_text(std::string_view text) {
  // Four characters for every three bytes begun: 8 for a 32-bit CRC, 12 for a 64-bit one.
  constexpr std::size_t kTextSize = (sizeof(UInt) + 2) / 3 * 4;
  if (text.size() != kTextSize) return std::nullopt;
  std::array<unsigned char, kTextSize / 4 * 3> out{};
  // EVP_DecodeBlock counts padding as zero bytes, so success returns the full 6 or 9, not the 4 or
  // 8 that carry the value.
  if (EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(kTextSize)) !=
      static_cast<int>(out.size())) {
    return std::nullopt;
  }
  UInt value = 0;
  for (std::size_t i = 0; i < sizeof(UInt); ++i) value = static_cast<UInt>((value << 8) | out[i]);
  // Refuses texts that differ only in unused bits: "AAAAAB==" decodes to the same four zero bytes
  // as "AAAAAA==", but only the latter is what they encode to.
  if (checksum::base64_text(big_endian(value)) != text) return std::nullopt;
  return value;
}

template <class UInt>
std::optional<UInt> combine_parts(const std::vector<JournalPart>& parts, std::uint32_t part_count,
                                  std::string_view prefix, CombineFn<UInt> combine) {
  // Slots are indexed by part number, with slot 0 unused; adding a size_t keeps the largest 32-bit
  // count from wrapping to zero. When a part number occurs twice, the later entry wins.
  std::vector<const JournalPart*> by_number(part_count + std::size_t{1}, nullptr);
  for (const auto& p : parts)
    if (p.part >= 1 && p.part <= part_count) by_number[p.part] = &p;
  // Zero is the CRC of no bytes, so it is the neutral start, and also the result when `part_count`
  // is 0.
  UInt crc = 0;
  for (std::uint32_t n = 1; n <= part_count; ++n) {
    const JournalPart* part = by_number[n];
    if (!part || !part->checksum || !std::string_view(*part->checksum).starts_with(prefix)) return std::nullopt;
    auto value = value_of_text<UInt>(std::string_view(*part->checksum).substr(prefix.size()));
    if (!value) return std::nullopt;
    // Combining is not commutative and needs the length of the right-hand piece, hence the walk by
    // number and the part's byte count. A wrong `bytes` gives a wrong CRC without any error.
    crc = combine(crc, *value, part->bytes);
  }
  return crc;
}

template <class UInt>
std::optional<std::string> combined_text(const std::vector<JournalPart>& parts, std::uint32_t part_count,
                                         std::string_view prefix, CombineFn<UInt> combine) {
  auto crc = combine_parts<UInt>(parts, part_count, prefix, combine);
  if (!crc) return std::nullopt;
  return checksum::base64_text(big_endian(*crc));
}

constexpr std::array kRangeKinds = {ChecksumKind::CRC32, ChecksumKind::CRC32C, ChecksumKind::CRC64NVME};

}  // namespace

bool combines_from_parts(ChecksumKind kind) {
  return kind == ChecksumKind::CRC32 || kind == ChecksumKind::CRC32C || kind == ChecksumKind::CRC64NVME;
}

std::optional<std::string> combine_part_checksums(const std::vector<JournalPart>& parts, std::uint32_t part_count,
                                                  ChecksumKind kind, std::string_view prefix) {
  // CRC32 and CRC32C texts have the same length and differ only in the function that combines
  // them, so `kind` must be the one the parts were recorded with.
  switch (kind) {
    case ChecksumKind::CRC32:
      return combined_text<std::uint32_t>(parts, part_count, prefix, checksum::crc32_combine);
    case ChecksumKind::CRC32C:
      return combined_text<std::uint32_t>(parts, part_count, prefix, checksum::crc32c_combine);
    case ChecksumKind::CRC64NVME:
      return combined_text<std::uint64_t>(parts, part_count, prefix, checksum::crc64nvme_combine);
    case ChecksumKind::SHA256:
    case ChecksumKind::MD5:
      break;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> combine_part_crc32(const std::vector<JournalPart>& parts, std::uint32_t part_count,
                                                std::string_view prefix) {
  return combine_parts<std::uint32_t>(parts, part_count, prefix, checksum::crc32_combine);
}

std::string crc32_text(std::uint32_t crc) { return checksum::base64_text(big_endian(crc)); }

ChecksumKind range_checksum_kind(const std::optional<ChecksumKind>& object_kind) {
  return object_kind && combines_from_parts(*object_kind) ? *object_kind : ChecksumKind::CRC32;
}

std::string_view range_checksum_prefix(ChecksumKind kind) {
  switch (kind) {
    case ChecksumKind::CRC32C:
      return "crc32c:";
    case ChecksumKind::CRC64NVME:
      return "crc64nvme:";
    case ChecksumKind::CRC32:
    case ChecksumKind::SHA256:
    case ChecksumKind::MD5:
      break;
  }
  // SHA256 and MD5 share this prefix because range_checksum_kind falls back to CRC32 for them.
  return "crc32:";
}

std::optional<std::pair<ChecksumKind, std::string_view>> recorded_range_checksum(std::string_view recorded) {
  for (ChecksumKind kind : kRangeKinds) {
    const std::string_view prefix = range_checksum_prefix(kind);
    // The colon keeps the prefixes apart: "crc32c:..." does not start with "crc32:", so the order
    // of kRangeKinds does not matter.
    if (recorded.starts_with(prefix)) return std::pair{kind, recorded.substr(prefix.size())};
  }
  return std::nullopt;
}

}  // namespace qv::transfer
