// The raw digests against published check values, the Python oracle and each other.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/checksum/checksum.h"
#include "platform/checksum/crc64_nvme.h"
#include "tests/unit/platform/checksum/checksum_oracle.h"

namespace qv::checksum {
namespace {

using testing::pattern;

// Md5 is left out, so the chunking and oracle tests do not run it; its values are checked in
// CheckValuesAndEmptyInput.
constexpr std::array kAll = {Algorithm::Crc32, Algorithm::Crc32c, Algorithm::Crc64Nvme, Algorithm::Sha256};

// These strings are the keys under which the oracle files its answers, so they must match its
// spelling exactly.
std::string oracle_name(Algorithm a) {
  switch (a) {
    case Algorithm::Crc32: return "CRC32";
    case Algorithm::Crc32c: return "CRC32C";
    case Algorithm::Crc64Nvme: return "CRC64NVME";
    case Algorithm::Sha256: return "SHA256";
    case Algorithm::Md5: return "MD5";
  }
  return "";
}

std::string digest_of(Algorithm a, std::span<const std::uint8_t> data) {
  Digest d(a);
  d.update(data);
  return std::move(d).finish_base64();
}

// Continues from the value of an earlier call, with 0 for a fresh start. Whatever is not one of
// the two 32-bit CRCs falls through to crc64nvme, so callers must keep Sha256 out.
std::uint64_t raw_crc(Algorithm a, std::uint64_t crc, std::span<const std::uint8_t> data) {
  if (a == Algorithm::Crc32) return crc32(static_cast<std::uint32_t>(crc), data);
  if (a == Algorithm::Crc32c) return crc32c(static_cast<std::uint32_t>(crc), data);
  return crc64nvme(crc, data);
}

std::string hex(const DigestBytes& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d.view()) {
    // High nibble first: 0xcb gives 12, "c", then 11, "b".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(Digest, CheckValuesAndEmptyInput) {
  struct Case {
    Algorithm algorithm;
    const char* check_hex;
    const char* empty_text;
  };
  // The check column is the hex digest of "123456789"; the last column is the base64 digest of no
  // input at all. A CRC over nothing is zero, which base64 writes as a run of A's.
  const Case cases[] = {
      {Algorithm::Crc32, "cbf43926", "AAAAAA=="},
      {Algorithm::Crc32c, "e3069283", "AAAAAA=="},
      {Algorithm::Crc64Nvme, "ae8b14860a799888", "AAAAAAAAAAA="},
      {Algorithm::Sha256, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225",
       "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {Algorithm::Md5, "25f9e794323b453885f5181f1b624d0b", "1B2M2Y8AsgTpgAmY7PhCfg=="},
  };
  for (const Case& c : cases) {
    Digest check(c.algorithm);
    check.update(std::string_view("123456789"));
    const DigestBytes bytes = std::move(check).finish();
    EXPECT_EQ(bytes.size, digest_size(c.algorithm));
    EXPECT_EQ(hex(bytes), c.check_hex) << algorithm_name(c.algorithm);
    EXPECT_EQ(Digest(c.algorithm).finish_base64(), c.empty_text) << algorithm_name(c.algorithm);
  }
  // The raw functions return numbers where Digest returns bytes. The number 0xCBF43926 equals the
  // hex text "cbf43926" above, which pins the byte order of Digest as most significant first.
  const auto nine = std::span(reinterpret_cast<const std::uint8_t*>("123456789"), 9);
  EXPECT_EQ(crc32(0, nine), 0xCBF43926U);
  EXPECT_EQ(crc32c(0, nine), 0xE3069283U);
  EXPECT_EQ(crc64nvme(0, nine), 0xAE8B14860A799888ULL);
}

// Any split of the input, empty pieces included, gives the value of one call.
TEST(Digest, ChunkingDoesNotChangeTheValue) {
  const std::vector<std::uint8_t> data = pattern(3, 70001);
  // Each list must add up to 70001. In {7, 121, 129, 69744} the second piece ends at byte 128, a
  // block boundary, and the third runs one byte past the next one, at 257.
  const std::vector<std::vector<std::size_t>> splits = {
      {0, 70001}, {1, 0, 70000}, {7, 121, 129, 69744}, {16, 16, 16, 69953}, {69999, 1, 1, 0}, {35000, 35001}};
  for (Algorithm a : kAll) {
    const std::string whole = digest_of(a, data);
    for (const auto& split : splits) {
      Digest d(a);
      std::size_t at = 0;
      for (std::size_t n : split) {
        d.update(std::span(data).subspan(at, n));
        at += n;
      }
      // Guards the table itself: a list that falls short would otherwise show up as a wrong
      // digest.
      ASSERT_EQ(at, data.size());
      EXPECT_EQ(std::move(d).finish_base64(), whole) << oracle_name(a) << " first piece " << split[0];
    }
    // Byte by byte through the raw functions too.
    if (a == Algorithm::Sha256) continue;
    // SHA-256 has been skipped by now, as raw_crc would treat it as the 64-bit CRC.
    std::uint64_t crc = 0;
    for (std::size_t i = 0; i < 1000; ++i) crc = raw_crc(a, crc, std::span(data).subspan(i, 1));
    EXPECT_EQ(crc, raw_crc(a, 0, std::span(data).first(1000))) << oracle_name(a);
  }
}

// The folding path and the table path agree on every length around the block sizes, at every
// alignment and from any register.
TEST(Crc64Nvme, FoldingPathMatchesTablePath) {
  if (!detail::clmul_available()) GTEST_SKIP() << "no carry-less multiply on this CPU";
  // The 64 spare bytes leave room for the offsets: the furthest read below ends at 3 + 8192 = 8195
  // of 8256 bytes.
  const std::vector<std::uint8_t> data = pattern(11, 8192 + 64);
  // All ones is the register a CRC-64/NVME computation starts from; the other two stand for
  // resuming in the middle of a stream.
  const std::array<std::uint64_t, 3> registers = {~0ULL, 0, 0x0123456789ABCDEFULL};
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; length <= 1200; ++length) {
      for (std::uint64_t reg : registers) {
        // A fatal assertion, because a broken path could otherwise report up to 16 * 1201 * 3 =
        // 57648 failures.
        ASSERT_EQ(detail::crc64nvme_clmul(reg, data.data() + offset, length),
                  detail::crc64nvme_table(reg, data.data() + offset, length))
            << "offset " << offset << " length " << length;
      }
    }
  }
  for (std::size_t length : {4096U, 4097U, 8191U, 8192U}) {
    EXPECT_EQ(detail::crc64nvme_clmul(~0ULL, data.data() + 3, length), detail::crc64nvme_table(~0ULL, data.data() + 3, length));
  }
}

TEST(Crc64Nvme, WideFoldingPathMatchesTablePath) {
  if (!detail::vpclmul_available()) GTEST_SKIP() << "no AVX-512 carry-less multiply on this CPU";
  const std::vector<std::uint8_t> data = pattern(11, 8192 + 64);
  const std::array<std::uint64_t, 3> registers = {~0ULL, 0, 0x0123456789ABCDEFULL};
  // Steps of 5 give 13 offsets, 0 to 60, which spread over the 64-byte width of an AVX-512
  // register, odd and even alike, without trying all 64.
  for (std::size_t offset = 0; offset < 64; offset += 5) {
    for (std::size_t length = 0; length <= 2100; ++length) {
      for (std::uint64_t reg : registers) {
        ASSERT_EQ(detail::crc64nvme_vpclmul(reg, data.data() + offset, length),
                  detail::crc64nvme_table(reg, data.data() + offset, length))
            << "offset " << offset << " length " << length;
      }
    }
  }
  EXPECT_EQ(detail::crc64nvme_vpclmul(~0ULL, data.data() + 1, 8192), detail::crc64nvme_table(~0ULL, data.data() + 1, 8192));
}

// The oracle runs once for the whole suite: SetUpTestSuite gathers every case into one request,
// and the tests only look up answers by id. A failed run leaves its reason in error_, so each test
// asserts that it is empty before reading answers_.
class DigestOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nlohmann::json cases = nlohmann::json::array();
    for (std::size_t length : kLengths) {
      for (std::uint64_t start : kStarts) {
        // These cases name no algorithms, unlike the two large ones below, and the test reads all
        // four entries of kAll from each answer.
        cases.push_back({{"id", id(start, length)}, {"parts", {testing::pattern_part(start, length)}}});
      }
    }
    // A short head, then more than 4 GiB of zeros; and the zeros alone, for combining.
    cases.push_back({{"id", "head+zeros"},
                     {"algorithms", {"CRC32", "CRC32C", "CRC64NVME"}},
                     {"parts", {testing::pattern_part(0, 1000), testing::zeros_part(kBigZeros)}}});
    cases.push_back({{"id", "zeros"}, {"algorithms", {"CRC32", "CRC32C", "CRC64NVME"}}, {"parts", {testing::zeros_part(kBigZeros)}}});
    std::string error;
    // The run has to come before the next line, since it is what fills in the error text that is
    // copied there.
    answers_ = new nlohmann::json(testing::run_checksum_oracle(cases, error));
    error_ = new std::string(error);
  }
  static void TearDownTestSuite() {
    delete answers_;
    delete error_;
  }
  // Builds the key both when asking and when looking up, for example "5:1000" for 1000 bytes from
  // start 5.
  static std::string id(std::uint64_t start, std::size_t length) {
    return std::to_string(start) + ":" + std::to_string(length);
  }

  // Mostly lengths at or next to powers of two, such as 15, 16, 17 and 127, 128, 129, where an
  // implementation passes from whole blocks to a tail.
  static constexpr std::array<std::size_t, 22> kLengths = {0,   1,   2,    3,    7,    8,    15,    16,    17,    31,     127,
                                                           128, 129, 255,  256,  1000, 1023, 1025,  4095,  4097,  65539,  200003};
  static constexpr std::array<std::uint64_t, 2> kStarts = {0, 5};
  // 4294967296 + 12345 = 4294979641, which does not fit in 32 bits. A combine function that cut
  // the length to 32 bits would advance over only 12345 zeros and give a wrong value.
  static constexpr std::uint64_t kBigZeros = (std::uint64_t{1} << 32) + 12345;
  static inline nlohmann::json* answers_ = nullptr;
  static inline std::string* error_ = nullptr;
};

TEST_F(DigestOracle, EveryAlgorithmOnEveryLength) {
  ASSERT_TRUE(error_->empty()) << *error_;
  for (std::size_t length : kLengths) {
    for (std::uint64_t start : kStarts) {
      const std::vector<std::uint8_t> data = pattern(start, length);
      const nlohmann::json& expected = (*answers_)[id(start, length)];
      for (Algorithm a : kAll) {
        EXPECT_EQ(digest_of(a, data), expected[oracle_name(a)].get<std::string>())
            << oracle_name(a) << " start " << start << " length " << length;
      }
    }
  }
}

// The oracle's big-endian base64 text back to a number.
std::uint64_t from_base64_be(const std::string& text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint64_t bits = 0;
  int count = 0;
  std::uint64_t value = 0;
  for (char ch : text) {
    if (ch == '=') break;
    // The position in the alphabet is the six-bit value. A character outside it would yield npos
    // and set every bit, so the text must be plain standard base64.
    bits = (bits << 6) | static_cast<std::uint64_t>(std::string_view(kAlphabet).find(ch));
    count += 6;
    // Emits a byte as soon as eight bits are waiting. For "Zg==", Z is 25 and g is 32, so bits is
    // 25 * 64 + 32 = 1632 with count 12; count drops to 4 and 1632 >> 4 gives 0x66. The four bits
    // left over are padding and are dropped. Up to eight bytes fit in the result.
    if (count >= 8) {
      count -= 8;
      value = (value << 8) | ((bits >> count) & 0xFF);
    }
  }
  return value;
}

TEST_F(DigestOracle, CombiningMatchesTheWholeStream) {
  ASSERT_TRUE(error_->empty()) << *error_;
  // Small pieces against the direct value of the concatenation.
  const std::vector<std::uint8_t> data = pattern(9, 5000);
  // Cuts at 0 and 5000 leave one side empty, where combining must return the other side's value.
  for (std::size_t cut : {0U, 1U, 17U, 128U, 2500U, 4999U, 5000U}) {
    const auto a = std::span(data).first(cut);
    const auto b = std::span(data).subspan(cut);
    // Both parts are computed from a fresh start, and the last argument is the byte length of the
    // second part, not of the first or the whole.
    EXPECT_EQ(crc32_combine(crc32(0, a), crc32(0, b), b.size()), crc32(0, data)) << cut;
    EXPECT_EQ(crc32c_combine(crc32c(0, a), crc32c(0, b), b.size()), crc32c(0, data)) << cut;
    EXPECT_EQ(crc64nvme_combine(crc64nvme(0, a), crc64nvme(0, b), b.size()), crc64nvme(0, data)) << cut;
  }
  // A second part longer than 4 GiB, against the oracle.
  const std::vector<std::uint8_t> first = pattern(0, 1000);
  const nlohmann::json& whole = (*answers_)["head+zeros"];
  const nlohmann::json& zeros = (*answers_)["zeros"];
  const auto zeros32c = static_cast<std::uint32_t>(from_base64_be(zeros["CRC32C"]));
  const auto zeros64 = from_base64_be(zeros["CRC64NVME"]);
  const auto zeros32 = static_cast<std::uint32_t>(from_base64_be(zeros["CRC32"]));
  // The zeros are never generated in this process: their CRC from the oracle and their count are
  // all that combining needs.
  EXPECT_EQ(crc32_combine(crc32(0, first), zeros32, kBigZeros), from_base64_be(whole["CRC32"]));
  EXPECT_EQ(crc32c_combine(crc32c(0, first), zeros32c, kBigZeros),
            from_base64_be(whole["CRC32C"]));
  EXPECT_EQ(crc64nvme_combine(crc64nvme(0, first), zeros64, kBigZeros),
            from_base64_be(whole["CRC64NVME"]));
}

}  // namespace
}  // namespace qv::checksum
