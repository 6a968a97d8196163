// Which checksum of a HeadObject answer is comparable with one of the bytes, and the JSON of a
// transfer's verification.
#include "core/transfer/checksums/full_object_checksum.h"

#include <gtest/gtest.h>

#include "core/transfer/checksums/transfer_verification.h"

namespace qv::transfer {
namespace {

using aws::s3::Checksums;

// Carries no part count, so in tests using it the checksum's own value and type decide.
constexpr std::string_view kSinglePartEtag = "\"9e107d9d372bb6826bd81d3542a419d6\"";
// The suffix of 3 parts marks a multipart object while the hex digits stay the same as above.
constexpr std::string_view kMultipartEtag = "\"9e107d9d372bb6826bd81d3542a419d6-3\"";

// Leaves the other kinds unset, so a result can come from the CRC32 value alone.
Checksums crc32_answer(std::optional<std::string> value, std::optional<std::string> type) {
  Checksums c;
  c.crc32 = std::move(value);
  c.type = std::move(type);
  return c;
}

// A blank value counts as absent and a blank type as not sent. Otherwise the type must equal
// FULL_OBJECT once trimmed and compared without case; FULL_OBJECTS shows that a matching prefix is
// not enough. A part suffix such as -3 on the value refuses it whatever the type says.
TEST(FullObjectChecksum, TrimsAndRefusesWhatIsNotAWholeObjectValue) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> type;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"AAAAAA==", std::nullopt, "AAAAAA=="},
      {" \t AAAAAA==\n", std::nullopt, "AAAAAA=="},
      {"\u00a0AAAAAA==\u2003", std::nullopt, "AAAAAA=="},  // Unicode white space too
      {"   ", std::nullopt, std::nullopt},
      {"", "FULL_OBJECT", std::nullopt},
      {"AAAAAA==", "FULL_OBJECT", "AAAAAA=="},
      {"AAAAAA==", "  full_object ", "AAAAAA=="},
      {"AAAAAA==", "Full_Object", "AAAAAA=="},
      {"AAAAAA==", "", "AAAAAA=="},
      {"AAAAAA==", " \u3000", "AAAAAA=="},
      {"AAAAAA==", "COMPOSITE", std::nullopt},
      {"AAAAAA==", "FULL_OBJECTS", std::nullopt},
      {"AAAAAA==-3", std::nullopt, std::nullopt},
      {"AAAAAA==-3", "FULL_OBJECT", std::nullopt},
      {"AAAAAA==-12", "COMPOSITE", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(full_object_checksum(crc32_answer(c.value, c.type), kSinglePartEtag, ChecksumKind::CRC32), c.expected)
        << c.value.value_or("<none>") << " / " << c.type.value_or("<none>");
  }
}

// The one-letter values differ, so a mix-up between two fields would show. They also show that the
// text is handed on without being checked as base64 or for its length.
TEST(FullObjectChecksum, EachKindReadsItsOwnValue) {
  Checksums c;
  c.crc32 = "a";
  c.crc32c = "b";
  c.crc64nvme = "c";
  c.sha256 = "d";
  c.sha1 = "e";
  EXPECT_EQ(full_object_checksum(c, kSinglePartEtag, ChecksumKind::CRC32), "a");
  EXPECT_EQ(full_object_checksum(c, kSinglePartEtag, ChecksumKind::CRC32C), "b");
  EXPECT_EQ(full_object_checksum(c, kSinglePartEtag, ChecksumKind::CRC64NVME), "c");
  EXPECT_EQ(full_object_checksum(c, kSinglePartEtag, ChecksumKind::SHA256), "d");
  // The ETag here holds 32 hex digits, yet no MD5 is made from it: this function reads the
  // checksum fields, and the ETag serves only to spot a multipart object.
  EXPECT_EQ(full_object_checksum(c, kSinglePartEtag, ChecksumKind::MD5), std::nullopt);
}

// Some services send a multipart object's parts' checksum with neither its part count nor a
// type; the ETag's part count is then what says it is not the checksum of the bytes.
TEST(FullObjectChecksum, AnUntypedValueOfAMultipartObjectIsItsPartsChecksum) {
  struct Case {
    std::string_view etag;
    std::optional<std::string> type;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {kMultipartEtag, std::nullopt, std::nullopt},
      {kMultipartEtag, " ", std::nullopt},
      {" \"9E107D9D372BB6826BD81D3542A419D6-10000\"", std::nullopt, std::nullopt},
      {kMultipartEtag, "FULL_OBJECT", "AAAAAA=="},  // a multipart object's own whole-object CRC
      {kMultipartEtag, "COMPOSITE", std::nullopt},
      {kSinglePartEtag, std::nullopt, "AAAAAA=="},
      {"", std::nullopt, "AAAAAA=="},
      {"\"not-an-etag\"", std::nullopt, "AAAAAA=="},
      {"\"9e107d9d372bb6826bd81d3542a419d6-0\"", std::nullopt, "AAAAAA=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(full_object_checksum(crc32_answer("AAAAAA==", c.type), c.etag, ChecksumKind::CRC32), c.expected)
        << c.etag << " / " << c.type.value_or("<none>");
  }
  // The ETag refuses both kinds, so the search for a preferred value must end with none instead of
  // falling back from SHA256 to CRC32.
  Checksums untyped;
  untyped.crc32 = "AAAAAA==";
  untyped.sha256 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
  EXPECT_EQ(preferred_full_object_checksum(untyped, kMultipartEtag), std::nullopt);
}

// The kinds are tried from strongest to weakest, and a refused value moves the search on instead
// of ending it. The pair returned holds the trimmed text first, then the kind it belongs to.
TEST(PreferredFullObjectChecksum, StrongestAcceptedKindWins) {
  Checksums both;
  both.crc32 = "AAAAAA==";
  both.crc64nvme = " AAAAAAAAAAA= ";
  const auto preferred = preferred_full_object_checksum(both, kSinglePartEtag);
  ASSERT_TRUE(preferred);
  EXPECT_EQ(preferred->first, "AAAAAAAAAAA=");
  EXPECT_EQ(preferred->second, ChecksumKind::CRC64NVME);

  Checksums sha_multipart = both;
  sha_multipart.sha256 = "x-2";  // refused, so the next kind is taken
  EXPECT_EQ(preferred_full_object_checksum(sha_multipart, kSinglePartEtag)->second, ChecksumKind::CRC64NVME);
  // With a whole-object value in place, SHA256 now outranks the CRC64NVME that was taken a moment
  // ago.
  sha_multipart.sha256 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
  EXPECT_EQ(preferred_full_object_checksum(sha_multipart, kSinglePartEtag)->second, ChecksumKind::SHA256);

  // The blank CRC32 counts as absent, so CRC32C is the one candidate left.
  Checksums crc32c_only;
  crc32c_only.crc32c = "AAAAAA==";
  crc32c_only.crc32 = "   ";
  EXPECT_EQ(preferred_full_object_checksum(crc32c_only, kSinglePartEtag)->second, ChecksumKind::CRC32C);

  // One type covers the whole answer, so COMPOSITE rules out both values together.
  Checksums composite;
  composite.crc32 = "AAAAAA==";
  composite.crc64nvme = "AAAAAAAAAAA=";
  composite.type = "COMPOSITE";
  EXPECT_EQ(preferred_full_object_checksum(composite, kSinglePartEtag), std::nullopt);
  EXPECT_EQ(preferred_full_object_checksum(Checksums{}, kSinglePartEtag), std::nullopt);
}

// The result is a bare JSON member without braces, to be placed inside an object. A missing
// verification is written as null, not left out.
TEST(TransferVerificationJson, NullSizeOnlyAndChecksum) {
  const std::pair<std::optional<TransferVerification>, const char*> cases[] = {
      {std::nullopt, R"("verification":null)"},
      {TransferVerification{TransferVerification::SizeOnly{}}, R"("verification":{"method":"SizeOnly"})"},
      {TransferVerification{TransferVerification::Checksum{std::string(checksum_kind_name(ChecksumKind::CRC64NVME))}},
       R"("verification":{"method":"Checksum","algorithm":"CRC64NVME"})"},
  };
  for (const auto& [verification, expected] : cases) {
    std::string out;
    serialize_verification(out, verification);
    EXPECT_EQ(out, expected);
  }
}

// The names match the JSON above, where the algorithm is stored as text.
TEST(ChecksumKindNames, AsLogsAndVerificationsWriteThem) {
  EXPECT_EQ(checksum_kind_name(ChecksumKind::CRC32), "CRC32");
  EXPECT_EQ(checksum_kind_name(ChecksumKind::CRC32C), "CRC32C");
  EXPECT_EQ(checksum_kind_name(ChecksumKind::CRC64NVME), "CRC64NVME");
  EXPECT_EQ(checksum_kind_name(ChecksumKind::SHA256), "SHA256");
  EXPECT_EQ(checksum_kind_name(ChecksumKind::MD5), "MD5");
  // Pins the numeric values as well: a new kind placed before these two would shift them and fail
  // here.
  EXPECT_EQ(static_cast<int>(ChecksumKind::SHA256), 3);
  EXPECT_EQ(static_cast<int>(ChecksumKind::MD5), 4);
}

}  // namespace
}  // namespace qv::transfer
