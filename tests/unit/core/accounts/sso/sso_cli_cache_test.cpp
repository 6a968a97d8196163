// The AWS CLI's sign-in cache as the sessions read it: which files count, which are passed over,
// and that nothing there is written.
#include <gtest/gtest.h>

#include "platform/aws/sso/sso_cache_file.h"

#include <unistd.h>

#include <fstream>

#include "base/async/manual_clock.h"
#include "base/async/runtime.h"
#include "core/accounts/sso/sso_cli_cache.h"
#include "platform/aws/sso/sso_rfc3339.h"

namespace qv::accounts {
namespace {

constexpr const char* kUrl = "https://example.awsapps.com/start";

// Gives each test an empty cache directory and a manual clock set to a fixed time, so expiry
// depends on the written files alone.
class SsoCliCacheTest : public ::testing::Test {
 protected:
  SsoCliCacheTest() {
    // The process id keeps test processes running side by side apart; remove_all clears what an
    // earlier run with the same id may have left.
    dir_ = std::filesystem::temp_directory_path() / ("qv-cli-cache-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Now is 2030-01-01T00:00:00Z.
    clock_->set_wall(*aws::sso::parse_rfc3339_utc("2030-01-01T00:00:00Z"));
  }
  ~SsoCliCacheTest() override { std::filesystem::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the content is on disk before a
  // lookup follows. Writing to an existing name replaces its content.
  void write(const std::string& name, const std::string& content) { std::ofstream(dir_ / name) << content; }

  // `extra` is inserted right before the closing brace, so it has to start with a comma.
  static std::string file(const std::string& token, const std::string& expires, const std::string& url = kUrl,
                          const std::string& extra = "") {
    return R"({"startUrl": ")" + url + R"(", "accessToken": ")" + token + R"(", "expiresAt": ")" + expires + "\"" +
           extra + "}";
  }

  std::optional<SsoToken> lookup(CliCacheLocation location) {
    // New sessions for each lookup: a token remembered by an earlier one cannot answer, only the
    // directory can.
    auto sessions = std::make_shared<SsoSessions>(nullptr, SsoEndpoints{}, nullptr, std::move(location), clock_);
    auto done = runtime_.block_on(sso_token_cache(sessions, kUrl));
    // A failed lookup and an empty result are different things. Finding no usable file is still a
    // success that holds no token; a failure is reported here and then returned as nullopt.
    EXPECT_TRUE(done.has_value());
    return done ? std::move(*done) : std::nullopt;
  }
  std::optional<SsoToken> lookup() { return lookup(CliCacheExplicit{dir_.string()}); }

  std::filesystem::path dir_;
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  async::Runtime runtime_{1, 1};
};

TEST_F(SsoCliCacheTest, OnlyAFileWithMoreThanTwoMinutesLeftIsUsed) {
  // With now at 00:00:00, 00:02:00 leaves exactly 120 seconds and is refused, while 121 and 120.5
  // seconds pass, so fractions count. The last two rows are an hour ahead and fail on form alone:
  // an offset in place of Z, and a space in place of T.
  const struct {
    std::string expires;
    bool used;
  } cases[] = {{"2030-01-01T00:02:00Z", false}, {"2030-01-01T00:02:01Z", true}, {"2030-01-01T00:02:00.5Z", true},
               {"2029-12-31T00:00:00Z", false}, {"2030-01-01T01:00:00+00:00", false},
               {"2030-01-01 01:00:00Z", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires);
    // The same name every time, so the directory holds only the current case.
    write("one.json", file("tok", c.expires));
    EXPECT_EQ(lookup().has_value(), c.used);
  }
}

TEST_F(SsoCliCacheTest, TheValidFileIsFoundAmongDecoysAndNothingIsWritten) {
  // An hour ahead of the clock, so every decoy except a-expired.json is passed over for something
  // other than its age.
  const std::string later = "2030-01-01T01:00:00Z";
  write("a-expired.json", file("old", "2029-01-01T00:00:00Z"));
  write("b-slash.json", file("slash", later, std::string(kUrl) + "/"));
  write(".json", file("bare", later));
  write("c.JSON", file("upper", later));
  write("d.json.bak", file("bak", later));
  // The first startUrl matches; the repeated key is what rules the file out.
  write("e-twice.json", R"({"startUrl": ")" + std::string(kUrl) + R"(", "startUrl": "x", "accessToken": "t", "expiresAt": ")" + later + "\"}");
  write("f-number.json", file("num", later, kUrl, R"(, "region": 5)"));
  write("g-trailing.json", file("trail", later) + " x");
  // The array form with six elements; the accepted z-good.json has seven, the last being the
  // client secret, which may be null.
  write("h-six.json", R"([")" + std::string(kUrl) + R"(", "r", "six", ")" + later + R"(", "rt", "cid"])");
  // Far larger than the AWS CLI writes is still read; past the bound (sparse here) it is skipped.
  write("i-huge.json", file("huge", later));
  std::filesystem::resize_file(dir_ / "i-huge.json", aws::sso::kMaxCacheFileBytes + 1);
  std::filesystem::create_directory(dir_ / "j-folder.json");
  write("z-good.json", R"([")" + std::string(kUrl) + R"(", null, "good", ")" + later + R"(", "rt", "cid", null])");
  const auto before = std::filesystem::last_write_time(dir_ / "z-good.json");

  auto got = lookup();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->access_token, "good");
  EXPECT_EQ(got->refresh_token, "rt");
  EXPECT_FALSE(got->registration) << "a client id without its secret is no registration";
  EXPECT_EQ(std::filesystem::last_write_time(dir_ / "z-good.json"), before);

  // Now the object form under the same name, with a client id and secret, so a registration is
  // expected this time.
  write("z-good.json", file("full", later, kUrl, R"(, "clientId": "cid", "clientSecret": "cs", "refreshToken": "")"));
  got = lookup();
  ASSERT_TRUE(got && got->registration);
  EXPECT_EQ(got->registration->client_secret, "cs");
  EXPECT_EQ(got->refresh_token, "") << "kept as written";
  // The good file is still in place, so an empty result comes from the setting and not from the
  // directory.
  EXPECT_FALSE(lookup(CliCacheDisabled{})) << "disabled: no directory is read";
}

TEST_F(SsoCliCacheTest, AFileFarLargerThanTheCliWritesIsUsed) {
  // 4 << 20 is 4,194,304 bytes of padding under a key the reader does not need.
  write("large.json", file("large", "2030-01-01T01:00:00Z", kUrl, R"(, "pad": ")" + std::string(4 << 20, 'p') + "\""));
  auto got = lookup();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->access_token, "large");
}

TEST_F(SsoCliCacheTest, TheDefaultPlaceFollowsTheEnvironment) {
  const char* home = std::getenv("HOME");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  const std::string saved_home = home ? home : "";
  ::setenv("AWS_SSO_CACHE_DIR", dir_.c_str(), 1);
  // The variable is tried ahead of HOME; once it is unset, the path is built under HOME.
  EXPECT_EQ(cli_cache_directory(CliCachePlatformDefault{}), dir_);
  ::unsetenv("AWS_SSO_CACHE_DIR");
  ::setenv("HOME", "/nowhere", 1);
  EXPECT_EQ(cli_cache_directory(CliCachePlatformDefault{}), std::filesystem::path("/nowhere/.aws/sso/cache"));
  ::setenv("HOME", saved_home.c_str(), 1);
  EXPECT_EQ(cli_cache_directory(CliCacheExplicit{"/given"}), std::filesystem::path("/given"));
  EXPECT_FALSE(cli_cache_directory(CliCacheDisabled{}));
}

}  // namespace
}  // namespace qv::accounts
