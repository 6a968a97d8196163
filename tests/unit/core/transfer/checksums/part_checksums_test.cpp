// A whole object's CRC from the CRCs of its ranges, for each CRC a download can record, and the
// texts those ranges are recorded in.
#include "core/transfer/checksums/part_crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::transfer {
namespace {

std::string sum_of(ChecksumKind kind, std::string_view bytes) {
  ChecksumState state(kind);
  checksum_update(state, bytes);
  return checksum_finish(std::move(state));
}

std::string bytes_of(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 0x9E3779B9u;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

constexpr ChecksumKind kCrcKinds[] = {ChecksumKind::CRC32, ChecksumKind::CRC32C, ChecksumKind::CRC64NVME};

// Ranges of uneven lengths, listed out of order as a journal may hold them, combine into the
// value of the whole body; a part of one byte and one longer than the rest both count.
TEST(PartChecksums, RangesCombineIntoTheWholeObjectsValueForEveryCrc) {
  const std::string body = bytes_of(70'001);
  const std::vector<std::size_t> cuts = {0, 1, 65'537, 70'001};
  for (ChecksumKind kind : kCrcKinds) {
    SCOPED_TRACE(std::string(checksum_kind_name(kind)));
    const std::string prefix(range_checksum_prefix(kind));
    std::vector<JournalPart> parts;
    for (std::uint32_t n = static_cast<std::uint32_t>(cuts.size()) - 1; n >= 1; --n) {
      const std::string slice = body.substr(cuts[n - 1], cuts[n] - cuts[n - 1]);
      parts.push_back({n, slice.size(), std::nullopt, prefix + sum_of(kind, slice)});
    }
    EXPECT_EQ(combine_part_checksums(parts, 3, kind, prefix), sum_of(kind, body));
  }
  const std::vector<JournalPart> whole = {{1, body.size(), std::nullopt, sum_of(ChecksumKind::SHA256, body)}};
  EXPECT_EQ(combine_part_checksums(whole, 1, ChecksumKind::SHA256), std::nullopt) << "SHA-256 does not combine";
}

// Anything but every part with a text of exactly its kind's form gives no value, so a journal
// that does not prove the object sends the download back to reading its file.
TEST(PartChecksums, AMissingOrMalformedRangeGivesNoValue) {
  const std::string a = bytes_of(300), b = bytes_of(17);
  const std::string crc32c_b = sum_of(ChecksumKind::CRC32C, b);
  const std::string crc64_b = sum_of(ChecksumKind::CRC64NVME, b);
  struct Case {
    std::string label;
    ChecksumKind kind;
    std::optional<std::string> second;  // part 2's text; none: no checksum
    bool listed = true;                 // false: part 2 missing
  };
  const Case cases[] = {
      {"part 2 missing", ChecksumKind::CRC32C, "crc32c:" + crc32c_b, false},
      {"part 2 without a checksum", ChecksumKind::CRC32C, std::nullopt},
      {"another kind's prefix", ChecksumKind::CRC32C, "crc32:" + crc32c_b},
      {"a CRC32C text where a CRC64NVME is due", ChecksumKind::CRC64NVME, "crc64nvme:" + crc32c_b},
      {"a CRC64NVME text where a CRC32C is due", ChecksumKind::CRC32C, "crc32c:" + crc64_b},
      {"padding missing", ChecksumKind::CRC64NVME, "crc64nvme:" + crc64_b.substr(0, 11)},
      {"padding where a digit belongs", ChecksumKind::CRC32C, "crc32c:AAAAAAA="},
      {"not base64", ChecksumKind::CRC32C, "crc32c:AA*AAA=="},
      {"bits below the last byte set", ChecksumKind::CRC32C, "crc32c:AAAAAB=="},
      {"bits below the last byte set (64-bit)", ChecksumKind::CRC64NVME, "crc64nvme:AAAAAAAAAAB="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string prefix(range_checksum_prefix(c.kind));
    std::vector<JournalPart> parts = {{1, a.size(), std::nullopt, prefix + sum_of(c.kind, a)}};
    if (c.listed) parts.push_back({2, b.size(), std::nullopt, c.second});
    EXPECT_EQ(combine_part_checksums(parts, 2, c.kind, prefix), std::nullopt);
  }
}

TEST(PartChecksums, RangesRecordTheObjectsCrcAndCrc32ForAnythingElse) {
  struct Case {
    std::optional<ChecksumKind> object;
    ChecksumKind range;
    std::string_view prefix;
  };
  const Case cases[] = {
      {std::nullopt, ChecksumKind::CRC32, "crc32:"},
      {ChecksumKind::CRC32, ChecksumKind::CRC32, "crc32:"},
      {ChecksumKind::CRC32C, ChecksumKind::CRC32C, "crc32c:"},
      {ChecksumKind::CRC64NVME, ChecksumKind::CRC64NVME, "crc64nvme:"},
      {ChecksumKind::SHA256, ChecksumKind::CRC32, "crc32:"},
  };
  for (const Case& c : cases) {
    const ChecksumKind kind = range_checksum_kind(c.object);
    EXPECT_EQ(kind, c.range);
    EXPECT_EQ(range_checksum_prefix(kind), c.prefix);
    const std::string text = std::string(c.prefix) + "AAAAAA==";
    const auto recorded = recorded_range_checksum(text);
    ASSERT_TRUE(recorded.has_value()) << text;
    EXPECT_EQ(recorded->first, kind);
    EXPECT_EQ(recorded->second, "AAAAAA==");
  }
  for (std::string_view other : {"", "crc32", "CRC32:AAAAAA==", "sha256:AAAAAA==", "crc64:AAAAAA=="}) {
    EXPECT_FALSE(recorded_range_checksum(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace qv::transfer
