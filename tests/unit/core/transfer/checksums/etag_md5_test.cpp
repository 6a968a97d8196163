/*
 * Feeds ETag texts and encryption settings to the functions that decide whether an S3 ETag carries
 * the MD5 of an object's bytes. One digest runs through the tables, which vary its quotes, spaces,
 * letter case and part suffix. etag_md5_hex and multipart_etag_of divide these texts between them:
 * a valid part count makes the first refuse and the second accept. content_md5_of and
 * content_md5_text add the encryption check, and the latter gives base64 instead of hex.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/transfer/checksums/checksum.h"
#include "core/transfer/checksums/etag_md5.h"

namespace qv::transfer {
namespace {

// MD5 of the sentence hashed in the last test. It is in lower case, so the upper case inputs that
// must equal it show that results are lowered.
constexpr std::string_view kDigest = "9e107d9d372bb6826bd81d3542a419d6";

// White space is trimmed outside the quotes, then the quotes go, doubled ones included. The order
// matters: a space inside the quotes stays and makes the text 33 characters long, so it is
// refused. A weak ETag's W/ prefix is refused too.
TEST(EtagMd5Hex, OnlyThirtyTwoHexDigitsInsideQuotesAndSpace) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"\"9e107d9d372bb6826bd81d3542a419d6\"", true},
      {"9E107D9D372BB6826BD81D3542A419D6", true},
      {" \t\"\"9e107d9d372bb6826bd81d3542a419d6\"\" \n", true},
      {"\"9e107d9d372bb6826bd81d3542a419d6-2\"", false},
      {"\"9e107d9d372bb6826bd81d3542a419d\"", false},
      {"\"9e107d9d372bb6826bd81d3542a419d6a\"", false},
      {"\"9e107d9d372bb6826bd81d3542a419g6\"", false},
      {"W/\"9e107d9d372bb6826bd81d3542a419d6\"", false},
      {"\" 9e107d9d372bb6826bd81d3542a419d6\"", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [etag, digest] : cases) {
    EXPECT_EQ(etag_md5_hex(etag), digest ? std::optional<std::string>(kDigest) : std::nullopt) << etag.value_or("none");
  }
}

// The count must be plain decimal, so a sign, a leading zero or a trailing letter refuses the
// whole text rather than being skipped.
TEST(MultipartEtag, ThirtyTwoHexDigitsADashAndAPartCountOfOneToTenThousand) {
  const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> cases = {
      {"\"9e107d9d372bb6826bd81d3542a419d6-2\"", 2},
      {" \"9E107D9D372BB6826BD81D3542A419D6-10000\"\t", 10000},
      {"9e107d9d372bb6826bd81d3542a419d6-1", 1},
      {"\"9e107d9d372bb6826bd81d3542a419d6-10001\"", 0},
      {"\"9e107d9d372bb6826bd81d3542a419d6-0\"", 0},
      {"\"9e107d9d372bb6826bd81d3542a419d6-02\"", 0},
      {"\"9e107d9d372bb6826bd81d3542a419d6-\"", 0},
      {"\"9e107d9d372bb6826bd81d3542a419d6-2a\"", 0},
      {"\"9e107d9d372bb6826bd81d3542a419d6-+2\"", 0},
      {"\"9e107d9d372bb6826bd81d3542a419d-2\"", 0},
      {"\"9e107d9d372bb6826bd81d3542a419d6\"", 0},
      {std::nullopt, 0},
  };
  for (const auto& [etag, parts] : cases) {
    const auto got = multipart_etag_of(etag);
    // Zero can mark the refused rows because a part count of 0 is itself refused.
    if (parts == 0) {
      EXPECT_EQ(got, std::nullopt) << etag.value_or("none");
      continue;
    }
    ASSERT_TRUE(got) << *etag;
    EXPECT_EQ(got->md5_of_parts, kDigest) << *etag;
    EXPECT_EQ(got->parts, parts) << *etag;
  }
}

// The server-side name is compared without regard to case, and a customer key refuses the digest
// even beside AES256.
TEST(EtagMd5Hex, IsAContentDigestOnlyWithoutKmsDsseOrCustomerKeys) {
  struct Case {
    ObjectEncryption encryption;
    bool digest;
  };
  const std::vector<Case> cases = {
      {{std::nullopt, std::nullopt}, true},
      {{"AES256", std::nullopt}, true},
      {{"aws:kms", std::nullopt}, false},
      {{"aws:kms:dsse", std::nullopt}, false},
      {{"AWS:KMS", std::nullopt}, false},
      {{std::nullopt, "AES256"}, false},
      {{"AES256", "AES256"}, false},
  };
  const std::optional<std::string> etag = "\"9e107d9d372bb6826bd81d3542a419d6\"";
  for (const Case& c : cases) {
    EXPECT_EQ(etag_is_content_md5(c.encryption), c.digest) << c.encryption.server_side.value_or("-");
    EXPECT_EQ(content_md5_of(etag, c.encryption).has_value(), c.digest) << c.encryption.server_side.value_or("-");
  }
  // Empty encryption settings alone would allow a digest, so here it is the text that refuses.
  EXPECT_EQ(content_md5_of("\"abc-2\"", {}), std::nullopt);
}

// The ETag's MD5 in a checksum's own text, so it compares with an MD5 ChecksumState's.
TEST(EtagMd5Hex, ItsTextIsTheBase64OfTheDigestAnMd5StateGives) {
  ChecksumState fox(ChecksumKind::MD5);
  checksum_update(fox, std::string_view("The quick brown fox jumps over the lazy dog"));
  const std::string text = checksum_finish(std::move(fox));
  EXPECT_EQ(content_md5_text("\"9e107d9d372bb6826bd81d3542a419d6\"", {}), text);
  EXPECT_EQ(content_md5_text("9E107D9D372BB6826BD81D3542A419D6", {}), text);
  EXPECT_EQ(content_md5_text("\"9e107d9d372bb6826bd81d3542a419d6\"", {"aws:kms", std::nullopt}), std::nullopt);
  EXPECT_EQ(content_md5_text("\"9e107d9d372bb6826bd81d3542a419d6-2\"", {}), std::nullopt);
  EXPECT_EQ(content_md5_text(std::nullopt, {}), std::nullopt);
}

}  // namespace
}  // namespace qv::transfer
