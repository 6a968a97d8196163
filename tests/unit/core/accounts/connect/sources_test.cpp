// Profile and Environment accounts connected through the AWS client's own providers.
#include <gtest/gtest.h>

#include <fstream>

#include "connect_support.h"
#include "core/accounts/connect/connect.h"

namespace qv::accounts::test {
namespace {

// Points the AWS client's own lookups at files and variables the test controls. Environment
// variables belong to the whole process, so whatever a test sets here must be undone.
class SourcesTest : public ConnectTest {
 protected:
  // Done in the destructor so that it also runs when an ASSERT leaves a test early. Variables that
  // no test here sets, such as AWS_PROFILE, are cleared too.
  ~SourcesTest() override {
    for (const char* v : {"AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_ACCESS_KEY_ID",
                          "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE"})
      ::unsetenv(v);
  }
  std::string write(const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of its statement, so the text is written
    // out before the path is handed on. Writing the same name again replaces the file.
    auto path = (data_dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }
  // Standard profile files in the test folder, with nothing in them unless given.
  void profile_files(const std::string& config, const std::string& credentials) {
    ::setenv("AWS_CONFIG_FILE", write("aws-config", config).c_str(), 1);
    ::setenv("AWS_SHARED_CREDENTIALS_FILE", write("aws-credentials", credentials).c_str(), 1);
  }
  std::expected<AccountView, CoreError> connect(const std::shared_ptr<AccountManager>& m, const std::string& id) {
    return run(connect_account_context(m, id));
  }
};

TEST_F(SourcesTest, ProfileAccountUsesItsProfilesKeysAndRegion) {
  // The config file names its sections "profile dev" while the credentials file uses plain "dev".
  // Both profiles carry key A, so only their regions differ.
  profile_files("[profile dev]\nregion = eu-west-1\n[profile bad-region]\nregion = Not A Region\n",
                std::string("[dev]\naws_access_key_id = ") + kKeyA + "\naws_secret_access_key = " + kSecretA +
                    "\n[bad-region]\naws_access_key_id = " + kKeyA + "\naws_secret_access_key = " + kSecretA + "\n");
  auto m = manager(true, ProfileFilesChoice::standard());
  AccountDef dev{.id = "acct-dev", .display_name = "dev", .source = ProfileSource{"dev"}};
  AccountDef bad{.id = "acct-bad", .display_name = "bad", .source = ProfileSource{"bad-region"}};
  AccountDef missing{.id = "acct-missing", .display_name = "m", .source = ProfileSource{"nope"}};
  install(m, {dev, bad, missing});

  auto view = connect(m, "acct-dev");
  ASSERT_TRUE(view) << core_error_display(view.error());
  EXPECT_EQ(view->account_id, kAccountA);
  EXPECT_EQ(view->region, std::nullopt);  // the view shows the configured region only
  // The definition sets no region, so eu-west-1 can only have come from the profile.
  EXPECT_EQ(m->resolve_account_context("acct-dev")->region, "eu-west-1");
  EXPECT_EQ(requests(sts_url(), "GetCallerIdentity").back().value("region", ""), "eu-west-1");

  ASSERT_TRUE(connect(m, "acct-bad"));
  // A malformed region in the profile does not stop the connect; the account falls back to
  // us-east-1.
  EXPECT_EQ(m->resolve_account_context("acct-bad")->region, "us-east-1");

  auto refused = connect(m, "acct-missing");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::invalid_input("profileName", "No profile named \"nope\" is configured in ~/.aws."));

  // The variables still point at files that contain "dev", so the refusal comes from the disabled
  // choice and not from a missing profile.
  auto off = manager(true, ProfileFilesChoice::disabled());
  install(off, {dev});
  EXPECT_EQ(connect(off, "acct-dev"),
            std::unexpected(CoreError::invalid_input("profileName", "Reading AWS profiles is disabled in this session.")));
}

TEST_F(SourcesTest, EnvironmentAccountUsesTheStandardChain) {
  // Empty files keep profiles of the machine running the test out of the chain, which leaves the
  // two variables as the source of the keys.
  profile_files("", "");
  ::setenv("AWS_ACCESS_KEY_ID", kKeyB, 1);
  ::setenv("AWS_SECRET_ACCESS_KEY", kSecretB, 1);
  auto m = manager();
  install(m, {AccountDef{.id = "acct-env", .display_name = "env", .source = EnvironmentSource{}}});
  auto view = connect(m, "acct-env");
  ASSERT_TRUE(view) << core_error_display(view.error());
  EXPECT_EQ(view->account_id, kAccountB);

  // Nothing in the environment: the chain's own failure, mapped.
  ::unsetenv("AWS_ACCESS_KEY_ID");
  ::unsetenv("AWS_SECRET_ACCESS_KEY");
  // The same manager and account connected a moment ago. This connect must look the credentials up
  // again rather than reuse the earlier ones.
  auto none = connect(m, "acct-env");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), CoreErrorKind::InvalidToken) << core_error_display(none.error());
  // Missing credentials leave the account in Error, unlike an expired sign-in session, which gives
  // Expired.
  EXPECT_EQ(status_of(m, "acct-env"), AccountStatus::Error);
}

}  // namespace
}  // namespace qv::accounts::test
