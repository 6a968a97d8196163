// The shared AWS profiles: summaries, the list reply, the rules for Profile accounts and the
// plain-key test, read from temporary files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/accounts/registry/profiles.h"

namespace qv::accounts {
namespace {

// Gives each test its own directory, named after the process id and the test, so tests running in
// parallel do not overwrite each other's files.
class ProfilesTest : public ::testing::Test {
 protected:
  ProfilesTest() {
    dir_ = std::filesystem::temp_directory_path() / ("qv-profiles-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  ~ProfilesTest() override {
    // The error_code overload keeps a failed cleanup from throwing, which inside a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The stream is a temporary, so it is flushed and closed before the path is returned. Writing
  // the same name again replaces the content.
  std::string write(const std::string& name, const std::string& text) {
    auto path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  // Writes both files even when no credentials are given, so the credentials file is then present
  // but empty. Missing files are tested separately.
  ProfileFilesChoice files(const std::string& config, const std::string& credentials = {}) {
    return ProfileFilesChoice::paths(write("config", config), write("credentials", credentials));
  }

  // The result has two layers, success of the read and presence of a config, and both must hold.
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and an
  // empty config returned.
  aws::SharedConfig read(const ProfileFilesChoice& choice) {
    auto profiles = read_aws_profiles(choice);
    EXPECT_TRUE(profiles && *profiles);
    return profiles && *profiles ? std::move(**profiles) : aws::SharedConfig{};
  }

  std::filesystem::path dir_;
};

// Each section sets up one rule, often by combining settings that compete: roles has a role and an
// SSO session, process has a command and a key id. The value in blank-key is nothing but spaces.
// mfa-static and empty-role get their keys from kCredentials.
const char* kConfig = R"([profile roles]
role_arn = arn:aws:iam::1:role/r
sso_session = corp
[profile legacy-sso]
sso_start_url = https://x.awsapps.com/start
[profile process]
credential_process = /bin/true
aws_access_key_id = AKIAPROCESS
[profile blank-key]
aws_access_key_id =   
[profile mfa-static]
mfa_serial = arn:aws:iam::1:mfa/a
region = eu-west-1
[profile mfa-role]
role_arn = arn:aws:iam::1:role/r
source_profile = base
mfa_serial = arn:aws:iam::1:mfa/a
[profile empty-role]
role_arn =
[profile lonely-role]
role_arn = arn:aws:iam::1:role/r
[sso-session corp]
sso_region = us-east-1
)";

// Sections in a credentials file carry no "profile " prefix, and are merged with the config
// section of the same name.
const char* kCredentials = R"([mfa-static]
aws_access_key_id = AKIASTATIC
aws_secret_access_key = s
[empty-role]
aws_access_key_id = AKIAEMPTYROLE
aws_secret_access_key = s
)";

// The kinds have a precedence: a role wins over an SSO session in roles, and a credential process
// wins over a key id in process. The plain-key test is separate from the kind, so process still
// counts as having plain keys, as does mfa-static despite its MFA serial, while a blank key id
// does not count.
TEST_F(ProfilesTest, SummariesFollowTheKindRules) {
  aws::SharedConfig profiles = read(files(kConfig, kCredentials));
  struct Case {
    const char* name;
    ProfileKind kind;
    // This and the next column say whether the summary carries the value, not which kind was
    // chosen: legacy-sso is of kind Sso without naming a session.
    bool sso_session;
    bool role_arn;
    bool mfa;
    bool plain_keys;
  } cases[] = {
      {"roles", ProfileKind::AssumeRole, true, true, false, false},
      {"legacy-sso", ProfileKind::Sso, false, false, false, false},
      {"process", ProfileKind::CredentialProcess, false, false, false, true},
      {"blank-key", ProfileKind::Other, false, false, false, false},
      {"mfa-static", ProfileKind::Static, false, false, true, true},
      {"mfa-role", ProfileKind::AssumeRole, false, true, true, false},
      // An empty role_arn is ignored by the kind but still rules out plain keys.
      {"empty-role", ProfileKind::Static, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = summarize_profile(profiles, c.name);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->kind, c.kind);
    EXPECT_EQ(summary->sso_session.has_value(), c.sso_session);
    EXPECT_EQ(summary->role_arn.has_value(), c.role_arn);
    EXPECT_EQ(summary->requires_mfa, c.mfa);
    EXPECT_EQ(profile_has_plain_keys(profiles, c.name), c.plain_keys);
  }
  EXPECT_EQ(summarize_profile(profiles, "mfa-static")->region, "eu-west-1");
  EXPECT_FALSE(summarize_profile(profiles, "missing"));
}

TEST_F(ProfilesTest, UsableProfileRules) {
  aws::SharedConfig profiles = read(files(kConfig, kCredentials));
  // Checks that each refusal is an InvalidInput on the profileName field, then returns its message
  // for comparison.
  auto refusal = [&](const char* name) {
    auto r = check_profile_usable(profiles, name);
    EXPECT_FALSE(r) << name;
    if (r) return std::string();
    EXPECT_EQ(r.error().get_if<errors::InvalidInput>()->field, "profileName");
    return r.error().message();
  };
  EXPECT_EQ(refusal("missing"), "No profile named \"missing\" is configured in ~/.aws.");
  EXPECT_EQ(refusal("mfa-role"),
            "Profile \"mfa-role\" needs an MFA code. Add the base profile, then add an assume-role account on top of "
            "it so Quorvane can prompt for the code.");
  EXPECT_EQ(refusal("lonely-role"),
            "Profile \"lonely-role\" has role_arn but no source_profile, sso_session or credential_process, so its "
            "credentials cannot be resolved.");
  // An MFA serial blocks a profile when it comes with a role, as in mfa-role, but not with static
  // keys. Likewise role_arn is accepted in roles because sso_session supplies the credentials for
  // it, which lonely-role lacks.
  EXPECT_TRUE(check_profile_usable(profiles, "mfa-static"));
  EXPECT_TRUE(check_profile_usable(profiles, "roles"));
}

// Byte order puts upper case first, so the input order b, B, a-1, a becomes B, a, a-1, b, with "a"
// ahead of the longer name it begins. Unset values are written as null, so a reader finds the same
// keys in each object.
TEST_F(ProfilesTest, ListIsSortedByBytesWithEveryKeyPresent) {
  auto value = list_profiles_value(files("[profile b]\n[profile B]\nregion = us-west-2\n[profile a-1]\n[profile a]\n"));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value,
            R"([{"name":"B","kind":"Other","region":"us-west-2","ssoSession":null,"roleArn":null,"requiresMfa":false},)"
            R"({"name":"a","kind":"Other","region":null,"ssoSession":null,"roleArn":null,"requiresMfa":false},)"
            R"({"name":"a-1","kind":"Other","region":null,"ssoSession":null,"roleArn":null,"requiresMfa":false},)"
            R"({"name":"b","kind":"Other","region":null,"ssoSession":null,"roleArn":null,"requiresMfa":false}])");
}

// Missing files and disabled reading both list as empty, because having no profiles is normal.
// Building a provider for a named profile is different and is refused when reading is disabled.
TEST_F(ProfilesTest, MissingDisabledAndMalformedFiles) {
  auto missing = ProfileFilesChoice::paths((dir_ / "none").string(), (dir_ / "none2").string());
  EXPECT_EQ(list_profiles_value(missing), "[]");
  EXPECT_EQ(list_profiles_value(ProfileFilesChoice::disabled()), "[]");
  EXPECT_TRUE(plaintext_profile_names(ProfileFilesChoice::disabled()).empty());

  auto built = build_profile_provider("dev", std::nullopt, ProfileFilesChoice::disabled(),
                                      aws::process_provider_environment(nullptr));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), CoreError::invalid_input("profileName", "Reading AWS profiles is disabled in this session."));

  // The section header lacks its closing bracket. The list reports this as an error, whereas
  // plaintext_profile_names gives an empty result.
  auto broken = files("[profile ok\nregion = x\n");
  const CoreError unreadable =
      CoreError::invalid_input("profileName", "The AWS config files could not be read. Check ~/.aws/config.");
  EXPECT_EQ(list_profiles_value(broken), std::unexpected(unreadable));
  EXPECT_TRUE(plaintext_profile_names(broken).empty());
}

// These variables belong to the whole process, so they are set before the standard files are read
// and removed at the end.
TEST_F(ProfilesTest, StandardFilesFollowTheEnvironment) {
  ::setenv("AWS_CONFIG_FILE", write("env-config", "[profile env]\nregion = eu-central-1\n").c_str(), 1);
  ::setenv("AWS_SHARED_CREDENTIALS_FILE",
           write("env-credentials", "[keys]\naws_access_key_id = AKIAENV\naws_secret_access_key = s\n").c_str(), 1);
  ::setenv("AWS_PROFILE", "env", 1);
  aws::SharedConfig profiles = read(ProfileFilesChoice::standard());
  // The names come from both files together, and setting AWS_PROFILE to "env" does not narrow them
  // to that one profile.
  EXPECT_EQ(profiles.profile_names(), (std::vector<std::string>{"env", "keys"}));
  EXPECT_EQ(plaintext_profile_names(ProfileFilesChoice::standard()), std::vector<std::string>{"keys"});
  EXPECT_EQ(valid_profile_region(profiles, "env"), "eu-central-1");

  // The profile's provider resolves its keys from the same files.
  auto built = build_profile_provider("keys", "us-east-1", ProfileFilesChoice::standard(),
                                      aws::process_provider_environment(nullptr));
  ASSERT_TRUE(built) << core_error_display(built.error());
  ::unsetenv("AWS_CONFIG_FILE");
  ::unsetenv("AWS_SHARED_CREDENTIALS_FILE");
  ::unsetenv("AWS_PROFILE");
}

// A region in upper case is rejected, not converted to lower case. An invalid region, an absent
// one and an unknown profile all give nullopt, so a caller cannot tell them apart from this
// result.
TEST_F(ProfilesTest, OnlyValidProfileRegionsAreUsed) {
  aws::SharedConfig profiles = read(files("[profile good]\nregion = eu-west-1\n[profile bad]\nregion = EU-WEST-1\n"
                                          "[profile none]\n"));
  EXPECT_EQ(valid_profile_region(profiles, "good"), "eu-west-1");
  EXPECT_EQ(valid_profile_region(profiles, "bad"), std::nullopt);
  EXPECT_EQ(valid_profile_region(profiles, "none"), std::nullopt);
  EXPECT_EQ(valid_profile_region(profiles, "missing"), std::nullopt);
}

}  // namespace
}  // namespace qv::accounts
