// The sign-in cache file: its name, its UTC times and what makes it unusable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/aws/sso/sso_cache_file.h"
#include "platform/aws/sso/sso_rfc3339.h"
#include "temp_dir.h"

namespace qv::aws::sso {
namespace {

using namespace std::chrono;

TEST(SsoRfc3339, UtcOnly) {
  // 1893456000 is 2030-01-01T00:00:00Z in Unix seconds, the base that the fractional cases add to.
  const auto y2030 = sys_seconds(seconds(1893456000));
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> want;
  };
  // Digits past the ninth are cut, not rounded: .123456789999 gives 123456789 ns. The year 2300
  // fails because a signed 64-bit count of nanoseconds since 1970 ends in 2262. A time before 1970
  // is still valid and comes out negative.
  const Case cases[] = {
      {"2030-01-01T00:00:00Z", y2030},
      {"2030-01-01T00:00:00.5Z", y2030 + milliseconds(500)},
      {"2030-01-01T00:00:00.123456789999Z", y2030 + nanoseconds(123456789)},
      {"2024-02-29T23:59:59Z", sys_days(2024y / 2 / 29) + 23h + 59min + 59s},
      {"1969-12-31T23:59:59Z", sys_seconds(seconds(-1))},
      {"2030-01-01T00:00:00+00:00", std::nullopt},
      {"2030-01-01 00:00:00Z", std::nullopt},
      {"2030-01-01t00:00:00Z", std::nullopt},
      {"2030-01-01T00:00:00z", std::nullopt},
      {"2030-01-01T00:00:00", std::nullopt},
      {"2030-01-01T00:00:00.Z", std::nullopt},
      {"2030-01-01T00:00:00ZZ", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2030-01-01T24:00:00Z", std::nullopt},
      {"2030-1-01T00:00:00Z", std::nullopt},
      {"2300-01-01T00:00:00Z", std::nullopt},  // beyond the clock
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_rfc3339_utc(c.text);
    // Presence is compared first, so that a wrongly accepted or wrongly refused text fails here;
    // the values are compared when both sides have one.
    EXPECT_EQ(got.has_value(), c.want.has_value());
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

// The name is the 40 lower-case hex digits of the digest plus ".json". The digest of "abc" is the
// standard SHA-1 example, so it checks the hash apart from any real start URL.
TEST(SsoCacheFile, NameIsTheSha1OfTheKey) {
  EXPECT_EQ(sso_cache_file_name("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d.json");
  EXPECT_EQ(sso_cache_file_name("https://my-sso-portal.awsapps.com/start"),
            "c7aaaf71fcc8777ae2475525ed049d39fe16c484.json");
}

TEST(SsoCacheFile, UsableOnlyWithAccessTokenAndUtcExpiry) {
  testing::TempDir dir;
  struct Case {
    const char* text;
    std::optional<CacheFileProblem> problem;
  };
  // Unknown members are ignored, but a repeated accessToken is refused rather than letting the
  // first or last one win. An offset such as +01:00 makes the whole file malformed, since the
  // expiry must be written in UTC.
  const Case cases[] = {
      {R"({"accessToken": "tok", "expiresAt": "2030-01-01T00:00:00Z", "region": "us-east-1", "other": 1})",
       std::nullopt},
      {R"({"accessToken": "tok"})", CacheFileProblem::Malformed},
      {R"({"expiresAt": "2030-01-01T00:00:00Z"})", CacheFileProblem::Malformed},
      {R"({"accessToken": 7, "expiresAt": "2030-01-01T00:00:00Z"})", CacheFileProblem::Malformed},
      {R"({"accessToken": "tok", "expiresAt": "2030-01-01T00:00:00+01:00"})", CacheFileProblem::Malformed},
      {R"({"accessToken": "a", "accessToken": "b", "expiresAt": "2030-01-01T00:00:00Z"})",
       CacheFileProblem::Malformed},
      {R"({"accessToken": "tok", "expiresAt": "2030-01-01T00:00:00Z"} trailing)", CacheFileProblem::Malformed},
      {R"(["tok", "2030-01-01T00:00:00Z"])", CacheFileProblem::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_sso_cache_file(dir.write("token.json", c.text));
    // This has to stop the test on a mismatch: the else branch below dereferences c.problem, which
    // is set just when the read is expected to fail.
    ASSERT_EQ(got.has_value(), !c.problem.has_value());
    if (got) {
      EXPECT_EQ(got->access_token, "tok");
      EXPECT_EQ(got->expires_at, sys_seconds(seconds(1893456000)));
    } else {
      EXPECT_EQ(got.error(), *c.problem);
    }
  }
  EXPECT_EQ(read_sso_cache_file(dir.path() + "/absent.json").error(), CacheFileProblem::Missing);
  EXPECT_EQ(read_sso_cache_file(dir.path()).error(), CacheFileProblem::Unreadable) << "a folder is not a file";
}

// What the AWS CLI writes never comes near the bound; past it a file is skipped for its size,
// and a FIFO is unreadable at once.
TEST(SsoCacheFile, LargeFilesAreReadUpToTheBoundAndNoFileBlocks) {
  testing::TempDir dir;
  const std::string good = R"({"accessToken": "tok", "expiresAt": "2030-01-01T00:00:00Z", "pad": ")";
  const std::string large = dir.path() + "/large.json";
  // The padding sits inside the "pad" string and the quote and brace close it, so the 2 MiB file
  // is still valid JSON. The temporary stream is destroyed at the end of the statement, which
  // flushes and closes the file before it is read.
  std::ofstream(large) << good << std::string(2 << 20, 'x') << "\"}";
  auto read = read_sso_cache_file(large);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->access_token, "tok");
  const std::string huge = dir.path() + "/huge.json";
  // The padding alone equals the bound, so the JSON around it pushes the file past it. The text
  // would otherwise parse, which leaves size as the reason for the refusal.
  std::ofstream(huge) << good << std::string(kMaxCacheFileBytes, 'x') << "\"}";
  EXPECT_EQ(read_sso_cache_file(huge).error(), CacheFileProblem::TooLarge);
  EXPECT_EQ(read_cli_cache_file(huge).error(), CacheFileProblem::TooLarge);
  const std::string fifo = dir.path() + "/fifo.json";
  // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so a
  // reader that opened it that way would hang the test. Mode 0600 lets the owner read it, so
  // permissions are not what makes it unreadable.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_sso_cache_file(fifo).error(), CacheFileProblem::Unreadable);
  EXPECT_EQ(read_cli_cache_file(fifo).error(), CacheFileProblem::Unreadable);
}

}  // namespace
}  // namespace qv::aws::sso
