// SSO profiles: the sign-in cache under a temporary HOME, exchanged for role credentials at
// the IAM Identity Center fake.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/aws/credentials/credentials_sso_profile.h"
#include "platform/aws/credentials/credentials_support.h"
#include "platform/aws/sso/sso_cache_file.h"
#include "tests/unit/platform/aws/sso/sso_test_support.h"
#include "temp_dir.h"

namespace qv::aws::test {
namespace {

// Checks how SSO profiles become role credentials, from the parsed settings through the cached
// sign-in to the portal request. The fixture signs in at the fake once, and the tests write that
// token into cache files under a temporary HOME, then build a provider for a named profile and run
// it. Wrong settings must fail when the provider is made, while an unusable cache file or a
// refusal by the portal must fail when credentials are asked for. The profiles below differ in
// just the setting that each case needs.
constexpr const char* kConfig = R"(
[profile legacy]
sso_start_url = https://example.awsapps.com/start
sso_region = us-east-1
sso_account_id = 111122223333
sso_role_name = Admin

[profile modern]
sso_session = corp
sso_account_id = 111122223333
sso_role_name = ReadOnly

[profile repeats]
sso_session = corp
sso_start_url = https://corp.awsapps.com/start
sso_account_id = 111122223333
sso_role_name = ReadOnly

[profile contradicts]
sso_session = corp
sso_region = eu-west-1
sso_account_id = 111122223333
sso_role_name = ReadOnly

[profile no_role]
sso_start_url = https://example.awsapps.com/start
sso_region = us-east-1
sso_account_id = 111122223333

[profile lost_session]
sso_session = nowhere
sso_account_id = 111122223333
sso_role_name = Admin

[sso-session corp]
sso_start_url = https://corp.awsapps.com/start
sso_region = us-east-1
)";

// Gives UTC in whole seconds with a Z suffix, e.g. 1970-01-01T00:00:00Z for the epoch; those 20
// characters and the terminator fit the buffer.
std::string utc_text(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class SsoProfileTest : public SsoTest {
 protected:
  void SetUp() override {
    start();
    auto parsed = parse_shared_config(kConfig, std::nullopt);
    ASSERT_TRUE(parsed.has_value());
    config_ = std::move(*parsed);
    cache_ = home_.path() + "/.aws/sso/cache";
    // The folder must exist before cache() runs, since an ofstream creates a file but not its
    // parent folders.
    std::filesystem::create_directories(cache_);
    // A sign-in without a token becomes an empty string, which the next line refuses; the later
    // searches for token_ in messages need real text to look for.
    token_ = sign_in().access_token.value_or("");
    ASSERT_FALSE(token_.empty());
  }

  // The lookup answers nullopt for every variable, so settings come from config_ and not from the
  // process running the tests. Portal requests go to the fake, whose URL needs the loopback
  // permission.
  ProviderEnvironment environment() {
    ProviderEnvironment env;
    env.env = [](std::string_view) { return std::optional<std::string>(); };
    env.home = home_.path();
    env.http = http_;
    env.sso_portal_endpoint = peer_->url();
    env.allow_loopback_http = true;
    return env;
  }

  // Takes the file name from the product's own naming function, so the test and the provider agree
  // on it. An existing file under the same key is overwritten.
  void cache(const std::string& key, const std::string& text) {
    std::ofstream(cache_ + "/" + sso::sso_cache_file_name(key)) << text;
  }
  // The key serves both as the source of the file name and as startUrl, so for a session the
  // startUrl field holds "corp" and not a URL.
  void cache_token(const std::string& key, std::chrono::system_clock::time_point expires) {
    cache(key, Json{{"startUrl", key}, {"accessToken", token_}, {"expiresAt", utc_text(expires)}}.dump());
  }

  // The profile lookup is dereferenced unchecked, so name must be one of the profiles in kConfig.
  std::expected<std::shared_ptr<const CredentialsProvider>, CredentialsFailure> provider(const std::string& name) {
    return sso_profile_provider(config_, *config_.profile(name), environment());
  }
  // Expects the provider to be made and then runs it. If making it fails, the test is marked
  // failed and the error is handed back, so no missing provider is dereferenced.
  ProvideResult provide(const std::string& name) {
    auto p = provider(name);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
    if (!p) return std::unexpected(p.error());
    return run((*p)->provide_credentials());
  }

  testing::TempDir home_;
  std::string cache_;
  SharedConfig config_;
  std::string token_;
};

TEST_F(SsoProfileTest, LegacyAndSessionProfilesExchangeTheCachedToken) {
  const auto in_an_hour = std::chrono::system_clock::now() + std::chrono::hours(1);
  cache_token("https://example.awsapps.com/start", in_an_hour);  // legacy: named by start URL
  cache_token("corp", in_an_hour);                                // sso-session: named by session

  // "modern" and "repeats" both use the token cached under "corp". "repeats" also restates the
  // session's start URL, which is accepted because the two values are equal.
  for (const char* name : {"legacy", "modern", "repeats"}) {
    SCOPED_TRACE(name);
    auto creds = provide(name);
    ASSERT_TRUE(creds.has_value()) << creds.error().message;
    EXPECT_FALSE(creds->keys.access_key_id.empty());
    EXPECT_FALSE(creds->keys.secret_access_key.empty());
    EXPECT_FALSE(creds->keys.session_token.empty());
    ASSERT_TRUE(creds->expiry.has_value());
    EXPECT_GT(*creds->expiry, std::chrono::system_clock::now() + std::chrono::minutes(50));
    EXPECT_EQ(creds->provider_name, "SsoProvider");
  }
  auto sent = peer_->requests("GetRoleCredentials");
  // One exchange per profile, in the order of the loop, so index 0 is "legacy" and index 1 is
  // "modern".
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["query"], "account_id=111122223333&role_name=Admin");
  EXPECT_EQ(sent[1]["query"], "account_id=111122223333&role_name=ReadOnly");
  for (const auto& r : sent) EXPECT_EQ(r["headers"].value("x-amz-sso_bearer_token", ""), token_);

  auto p = provider("modern");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ((*p)->debug_string().find(token_), std::string::npos);
}

TEST_F(SsoProfileTest, UnusableSignInIsAClearFailureWithoutARequest) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no cache file
    const char* says;
  };
  // The "offset" time lies far in the future, so its refusal comes from the +00:00 ending in place
  // of Z and not from expiry. The "not json" text contains the token, which shows that unparsable
  // content is not echoed into the message.
  const Case cases[] = {
      {"missing", std::nullopt, "no IAM Identity Center sign-in is cached for start URL https://example.awsapps.com/start"},
      {"expired", Json{{"accessToken", token_}, {"expiresAt", utc_text(now - std::chrono::minutes(1))}}.dump(),
       "has expired; sign in again"},
      {"offset", Json{{"accessToken", token_}, {"expiresAt", "2099-01-01T00:00:00+00:00"}}.dump(),
       "has no usable accessToken and expiresAt"},
      {"not json", "accessToken=" + token_, "has no usable accessToken and expiresAt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case wrote; removing a file that does not exist is no error, so the
    // first case passes here too.
    std::filesystem::remove(cache_ + "/" + sso::sso_cache_file_name("https://example.awsapps.com/start"));
    if (c.file) cache("https://example.awsapps.com/start", *c.file);
    // provide() also expects the provider itself to be made, so the failure must come from asking
    // it for credentials.
    auto creds = provide("legacy");
    ASSERT_FALSE(creds.has_value());
    EXPECT_EQ(creds.error().kind, CredentialsFailure::Kind::ProviderError);
    EXPECT_NE(creds.error().message.find(c.says), std::string::npos) << creds.error().message;
    EXPECT_EQ(creds.error().message.find(token_), std::string::npos) << "the token is never quoted";
  }
  // Covers all the cases above: none of them may have reached the portal.
  EXPECT_TRUE(peer_->requests("GetRoleCredentials").empty());
}

TEST_F(SsoProfileTest, IncompleteSettingsAreRefusedWhenTheProviderIsMade) {
  struct Case {
    const char* profile;
    const char* says;
  };
  const Case cases[] = {
      {"no_role", "lacks sso_role_name"},
      {"lost_session", "names sso-session \"nowhere\""},
      {"contradicts", "sso_region differs from that of sso-session \"corp\""},
  };
  // No token is cached and no credentials are requested here, so the refusal can come only from
  // the settings. Its kind is InvalidConfiguration, unlike the ProviderError of a bad sign-in.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto p = provider(c.profile);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().kind, CredentialsFailure::Kind::InvalidConfiguration);
    EXPECT_NE(p.error().message.find(c.says), std::string::npos) << p.error().message;
  }
}

TEST_F(SsoProfileTest, PortalRefusalCarriesTheServiceFailure) {
  // The cached expiry is an hour ahead, so the local check passes and the request goes out; the
  // fake is then told to treat its tokens as expired, and the refusal comes from the portal.
  cache_token("corp", std::chrono::system_clock::now() + std::chrono::hours(1));
  peer_->control("POST", "sso/expire_tokens");
  auto creds = provide("modern");
  ASSERT_FALSE(creds.has_value());
  EXPECT_EQ(creds.error().kind, CredentialsFailure::Kind::ProviderError);
  EXPECT_EQ(creds.error().message.find(token_), std::string::npos);
  // The cast gives null when the cause is absent or of another type, so it is asserted before its
  // fields are read.
  auto cause = std::dynamic_pointer_cast<const AwsFailureCause>(creds.error().cause);
  ASSERT_TRUE(cause);
  EXPECT_EQ(cause->failure().code.value_or(""), "UnauthorizedException");
  EXPECT_EQ(cause->failure().response->status, 401);
}

}  // namespace
}  // namespace qv::aws::test
