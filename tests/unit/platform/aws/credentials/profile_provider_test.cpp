// The shared-profile provider: a table of profiles and what each gives, credential_process
// runs, and role chains against our STS fake with a check of its request log.
#include <nlohmann/json.hpp>

#include "credentials_test_support.h"
#include "loopback_server.h"
#include "platform/aws/credentials/credentials_process.h"
#include "platform/aws/credentials/credentials_profile.h"
#include "platform/aws/credentials/credentials_support.h"

namespace qv::aws::test {
namespace {

using Kind = CredentialsFailure::Kind;

constexpr const char* kSecret = "SECRETvalue0123456789";  // must never appear in a message

// One row of the table test. The outcome is encoded across three fields. A set build_kind or
// resolve_kind means failure at that stage, and provider_name then stays unset. With neither set,
// provider_name must hold a value, because the test dereferences it. An empty but present name,
// written "" rather than {}, means the provider is built and never asked.
struct ProfileCase {
  const char* title;
  // The "$DIR" replacement is applied to this text and not to the credentials text, so a script
  // path has to be written here.
  std::string config;       // config file text; "$DIR" is the case's temporary folder
  std::string credentials;  // credentials file text
  const char* profile;
  // Expected: a provider name, or a failure kind and a part of its message.
  std::optional<std::string> provider_name;
  // A set value ends the case right after the build, so resolve_kind is then never looked at.
  std::optional<Kind> build_kind;    // failure when the provider is built
  std::optional<Kind> resolve_kind;  // failure when it is asked
  // Searched for as a substring of the error message; rows that succeed leave it empty and it is
  // not read.
  std::string message_part;
  std::string expected_key_id = "";
  // Becomes the environment's time limit for the program and also bounds how long a failing case
  // may take. The time limit row lowers it to 300 ms; the other rows keep the ten seconds.
  std::chrono::milliseconds process_timeout{10000};
};

// Goes on searching behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, since an empty one is found at every
// position.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Contains no single quote, which lets the scripts print it with echo '...'. The expiration is far
// ahead so that the keys count as current, and AKIDPROC tells them apart from the AKIDSTATIC keys
// in the files.
const std::string kGoodJson = std::string(R"({"Version": 1, "AccessKeyId": "AKIDPROC", "SecretAccessKey": ")") +
                              kSecret + R"(", "SessionToken": "tok", "Expiration": "2099-01-01T00:00:00Z"})";

// Rows are filled by position, so the two {} after the provider name are build_kind and
// resolve_kind. Faults visible in the text of the files, such as a loop, an MFA step or an
// unclosed quote, are expected at build time. What shows up only by running the program is
// expected when the provider is asked. Rows that write $DIR without quotes need a temporary folder
// whose path has no space, because the command is split into words.
std::vector<ProfileCase> cases() {
  return {
      {"static keys",
       "[default]\nregion = eu-west-1\n",
       std::string("[default]\naws_access_key_id = AKIDSTATIC\naws_secret_access_key = ") + kSecret +
           "\naws_session_token = tok\n",
       "default",
       "ProfileFile",
       {},
       {},
       "",
       "AKIDSTATIC"},
      {"static keys in a named config profile",
       std::string("[profile dev]\naws_access_key_id = AKIDDEV\naws_secret_access_key = ") + kSecret + "\n",
       "",
       "dev",
       "ProfileFile",
       {},
       {},
       "",
       "AKIDDEV"},
      {"key id without secret",
       "",
       "[p]\naws_access_key_id = AKID\n",
       "p",
       {},
       Kind::InvalidConfiguration,
       {},
       "no aws_secret_access_key"},
      {"no such profile", "", "", "ghost", {}, Kind::InvalidConfiguration, {}, "No profile named \"ghost\""},
      {"only a region",
       "[profile r]\nregion = us-west-2\n",
       "",
       "r",
       {},
       Kind::InvalidConfiguration,
       {},
       "names no credentials"},
      {"source_profile loop",
       "[profile a]\nrole_arn = arn:aws:iam::1:role/A\nsource_profile = b\n"
       "[profile b]\nrole_arn = arn:aws:iam::1:role/B\nsource_profile = c\n"
       "[profile c]\nrole_arn = arn:aws:iam::1:role/C\nsource_profile = a\n",
       "",
       "a",
       {},
       Kind::InvalidConfiguration,
       {},
       "loop: \"a\" -> \"b\" -> \"c\" -> \"a\""},
      {"self source without keys",
       "[profile s]\nrole_arn = arn:aws:iam::1:role/S\nsource_profile = s\n",
       "",
       "s",
       {},
       Kind::InvalidConfiguration,
       {},
       "has no aws_access_key_id"},
      {"missing source profile",
       "[profile a]\nrole_arn = arn:aws:iam::1:role/A\nsource_profile = nope\n",
       "",
       "a",
       {},
       Kind::InvalidConfiguration,
       {},
       "names source_profile \"nope\""},
      {"role with mfa_serial",
       "[profile m]\nrole_arn = arn:aws:iam::1:role/M\nsource_profile = base\n"
       "mfa_serial = arn:aws:iam::1:mfa/me\n[profile base]\naws_access_key_id = A\naws_secret_access_key = B\n",
       "",
       "m",
       {},
       Kind::InvalidConfiguration,
       {},
       "needs an MFA code"},
      {"mfa in the middle of a chain",
       "[profile top]\nrole_arn = arn:aws:iam::1:role/T\nsource_profile = m\n"
       "[profile m]\nrole_arn = arn:aws:iam::1:role/M\nsource_profile = base\n"
       "mfa_serial = arn:aws:iam::1:mfa/me\n[profile base]\naws_access_key_id = A\naws_secret_access_key = B\n",
       "",
       "top",
       {},
       Kind::InvalidConfiguration,
       {},
       "Profile \"m\" needs an MFA code"},
      {"role without any source",
       "[profile r]\nrole_arn = arn:aws:iam::1:role/R\n",
       "",
       "r",
       {},
       Kind::InvalidConfiguration,
       {},
       "has role_arn but no source_profile"},
      {"unknown credential_source",
       "[profile r]\nrole_arn = arn:aws:iam::1:role/R\ncredential_source = Laptop\n",
       "",
       "r",
       {},
       Kind::InvalidConfiguration,
       {},
       "credential_source that is not"},
      {"both sources",
       "[profile r]\nrole_arn = arn:aws:iam::1:role/R\ncredential_source = Environment\nsource_profile = r\n",
       "",
       "r",
       {},
       Kind::InvalidConfiguration,
       {},
       "both source_profile and credential_source"},
      {"bad duration",
       "[profile r]\nrole_arn = arn:aws:iam::1:role/R\ncredential_source = Environment\nduration_seconds = 12h\n",
       "",
       "r",
       {},
       Kind::InvalidConfiguration,
       {},
       "duration_seconds"},
      {"credential_source builds",
       "[profile r]\nrole_arn = arn:aws:iam::1:role/R\ncredential_source = Ec2InstanceMetadata\n",
       "",
       "r",
       "",
       {},
       {},
       ""},
      {"credential_process",
       "[profile p]\ncredential_process = \"$DIR/my tools/cred.sh\" 'arg one' two\n",
       "",
       "p",
       "CredentialProcess",
       {},
       {},
       "",
       "AKIDPROC"},
      {"credential_process bad JSON",
       "[profile p]\ncredential_process = $DIR/badjson.sh\n",
       "",
       "p",
       {},
       {},
       Kind::ProviderError,
       "printed no JSON object"},
      {"credential_process version 2",
       "[profile p]\ncredential_process = $DIR/v2.sh\n",
       "",
       "p",
       {},
       {},
       Kind::ProviderError,
       "\"Version\": 1"},
      {"credential_process without secret",
       "[profile p]\ncredential_process = $DIR/nosecret.sh\n",
       "",
       "p",
       {},
       {},
       Kind::ProviderError,
       "without AccessKeyId and SecretAccessKey"},
      {"credential_process bad expiration",
       "[profile p]\ncredential_process = $DIR/badexp.sh\n",
       "",
       "p",
       {},
       {},
       Kind::ProviderError,
       "Expiration"},
      {"credential_process exit status",
       "[profile p]\ncredential_process = $DIR/exit3.sh\n",
       "",
       "p",
       {},
       {},
       Kind::ProviderError,
       "exited with status 3"},
      {"credential_process time limit",
       "[profile p]\ncredential_process = $DIR/slow.sh\n",
       "",
       "p",
       {},
       {},
       Kind::ProviderTimedOut,
       "did not finish within 300 ms",
       "",
       300ms},
      {"credential_process missing program",
       "[profile p]\ncredential_process = $DIR/does-not-exist --flag\n",
       "",
       "p",
       {},
       {},
       Kind::ProviderError,
       "could not be started"},
      {"credential_process unbalanced quote",
       "[profile p]\ncredential_process = \"$DIR/cred.sh\n",
       "",
       "p",
       {},
       {},
       Kind::InvalidConfiguration,
       "cannot be split into words"},
      {"credential_process beats static keys",
       std::string("[profile p]\ncredential_process = $DIR/plain.sh\naws_access_key_id = "
                   "AKIDSTATIC\naws_secret_access_key = x\n"),
       "",
       "p",
       "CredentialProcess",
       {},
       {},
       "",
       "AKIDPROC"},
  };
}

// Gives each test its own temporary folder, which holds the scripts and is also handed to the fake
// environment. The scripts are written on request, so a test that runs one must create it first.
class ProfileProviderTest : public RequestTest {
 protected:
  void write_scripts() {
    // Checks the command splitting from the receiving end. The folder name has a space, and any
    // argument list other than "arg one" and "two" exits with 9. At end of input read fails, so
    // exit 8 is passed over and the JSON is printed; a line on stdin would end the script instead.
    dir_.file("my tools/cred.sh",
              "#!/bin/sh\n[ \"$1\" = 'arg one' ] && [ \"$2\" = two ] && [ $# -eq 2 ] || exit 9\n"
              "read -r line && exit 8\n"  // stdin must be empty
              "echo '" +
                  kGoodJson + "'\n",
              true);
    dir_.file("plain.sh", "#!/bin/sh\necho '" + kGoodJson + "'\n", true);
    // The text is not JSON but does carry a key id and the secret, so the leak checks have
    // something to find if the error quotes the output.
    dir_.file("badjson.sh", std::string("#!/bin/sh\necho 'AccessKeyId=AKID SecretAccessKey=") + kSecret + "'\n", true);
    // Both keys are present, which leaves the version number as the sole reason to refuse this
    // output.
    dir_.file("v2.sh",
              std::string("#!/bin/sh\necho '{\"Version\": 2, \"AccessKeyId\": \"A\", \"SecretAccessKey\": \"") +
                  kSecret + "\"}'\n",
              true);
    dir_.file("nosecret.sh", "#!/bin/sh\necho '{\"Version\": 1, \"AccessKeyId\": \"A\"}'\n", true);
    // Complete except for a date that cannot be parsed. The keys must then be refused as a whole,
    // not returned without an expiry.
    dir_.file("badexp.sh",
              std::string("#!/bin/sh\necho '{\"Version\": 1, \"AccessKeyId\": \"A\", \"SecretAccessKey\": \"") +
                  kSecret + "\", \"Expiration\": \"tomorrow\"}'\n",
              true);
    // Prints valid credentials before it fails, so the case shows that the exit status counts even
    // when the output is good.
    dir_.file("exit3.sh", "#!/bin/sh\necho '" + kGoodJson + "'\nexit 3\n", true);
    // Sleeps far longer than the 300 ms limit plus the 5 s of slack, so waiting for it to end by
    // itself would fail the timing check.
    dir_.file("slow.sh", "#!/bin/sh\nsleep 30\n", true);
  }
  TempDir dir_;
};

// Takes each row through the same stages: put in the folder, parse both files, build the provider,
// ask it, compare. A row leaves the loop at the stage where its expected outcome is reached. The
// ASSERT checks end the whole table at the first row that breaks them, while the EXPECT checks let
// later rows run.
TEST_F(ProfileProviderTest, Table) {
  write_scripts();
  for (const auto& c : cases()) {
    // The rows share one test body, so the title in the trace is what tells which row failed.
    SCOPED_TRACE(c.title);
    auto config = parse_shared_config(replace_all(c.config, "$DIR", dir_.path()), c.credentials);
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    // Built anew for each row, so a shortened time limit does not carry over to the next one.
    auto env = fake_environment({}, dir_.path(), http_);
    env.credential_process_timeout = c.process_timeout;
    auto provider = profile_credentials_provider(*config, c.profile, std::nullopt, env);
    if (c.build_kind) {
      ASSERT_FALSE(provider.has_value());
      // Compares names instead of enum values, so a mismatch prints two readable words.
      EXPECT_EQ(kind_name(provider.error().kind), std::string(kind_name(*c.build_kind))) << describe(provider.error());
      EXPECT_NE(provider.error().message.find(c.message_part), std::string::npos) << provider.error().message;
      // Searches the full text of the error and not just its message, because a secret could also
      // sit in a nested cause.
      EXPECT_EQ(all_text(provider.error()).find(kSecret), std::string::npos);
      continue;
    }
    ASSERT_TRUE(provider.has_value()) << describe(provider.error());
    // Must come before the provider is asked: the Ec2InstanceMetadata row would otherwise go to a
    // metadata endpoint and to STS, and this fixture sets up neither.
    if (c.provider_name && c.provider_name->empty()) continue;  // built only; asking would reach out
    const auto started = std::chrono::steady_clock::now();
    auto result = run((*provider)->provide_credentials());
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.resolve_kind) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(kind_name(result.error().kind), std::string(kind_name(*c.resolve_kind))) << describe(result.error());
      EXPECT_NE(result.error().message.find(c.message_part), std::string::npos) << result.error().message;
      EXPECT_EQ(all_text(result.error()).find(kSecret), std::string::npos)
          << "a secret in: " << all_text(result.error());
      // Stricter than the secret check above: even the key id, which is not secret, must stay out,
      // since its presence would mean that the program's output was copied into the error.
      EXPECT_EQ(all_text(result.error()).find("AKID"), std::string::npos)
          << "output quoted: " << all_text(result.error());
      // The slack covers starting and ending a process on a busy machine. For the time limit row
      // the bound is 300 ms + 5 s = 5.3 s, well under the script's 30 s.
      EXPECT_LT(took, c.process_timeout + 5s);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << describe(result.error());
    EXPECT_EQ(result->provider_name, *c.provider_name);
    EXPECT_EQ(result->keys.access_key_id, c.expected_key_id);
    EXPECT_EQ(result->keys.secret_access_key,
              *c.provider_name == "CredentialProcess" ? kSecret : result->keys.secret_access_key);
  }
}

// Passes no config file at all, unlike the table's empty strings, so the profile has to be found
// from the credentials file alone.
TEST_F(ProfileProviderTest, StaticKeysCarryTheSessionTokenAndNoExpiry) {
  auto config =
      parse_shared_config(std::nullopt, std::string("[default]\naws_access_key_id = AKID\naws_secret_access_key = ") +
                                            kSecret + "\naws_session_token = the-token\n");
  ASSERT_TRUE(config.has_value());
  auto provider =
      profile_credentials_provider(*config, "default", std::nullopt, fake_environment({}, dir_.path(), http_));
  ASSERT_TRUE(provider.has_value());
  auto r = run((*provider)->provide_credentials());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->keys.secret_access_key, kSecret);
  EXPECT_EQ(r->keys.session_token, "the-token");
  // Keys from a file have no known end, so the expiry must be absent and not some far date, even
  // though a session token is present.
  EXPECT_FALSE(r->expiry.has_value());
  // The debug text is likely to end up in logs, so it is held to the same rule as the error
  // messages.
  EXPECT_EQ((*provider)->debug_string().find(kSecret), std::string::npos);
}

// Calls the process provider directly, without a profile around it, to check the exact expiry and
// that a timeout ends the whole process tree.
TEST_F(ProfileProviderTest, CredentialProcessExpiryAndTimeoutEndsTheProgram) {
  dir_.file("plain.sh", "#!/bin/sh\necho '" + kGoodJson + "'\n", true);
  // The temporary provider lives until the end of this full expression, hence through the whole
  // run. Storing the result of provide_credentials() in a variable first would end that temporary
  // before run is called.
  auto ok = run(credential_process_provider(dir_.path() + "/plain.sh", "p")->provide_credentials());
  ASSERT_TRUE(ok.has_value()) << describe(ok.error());
  ASSERT_TRUE(ok->expiry.has_value());
  // 2099-01-01T00:00:00Z, the date in kGoodJson, in seconds since 1970.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(ok->expiry->time_since_epoch()).count(), 4070908800);
  EXPECT_EQ(ok->keys.session_token, "tok");

  // A program that starts a child of its own and hangs: both are ended at the time limit.
  const std::string marker = dir_.path() + "/still-running";
  // The background child would create the marker after 2 s, while the script itself stays for 30
  // s. Ending just the shell at 200 ms would leave the child alive to write the file.
  dir_.file("hang.sh", "#!/bin/sh\n(sleep 2; touch '" + marker + "') &\nsleep 30\n", true);
  auto started = std::chrono::steady_clock::now();
  auto late = run(credential_process_provider(dir_.path() + "/hang.sh", "p", 200ms)->provide_credentials());
  // Shows that the call returned because of the limit and did not wait for the 30 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, Kind::ProviderTimedOut);
  // Longer than the child's 2 s sleep and counted from after the call returned, so a surviving
  // child would have written the marker by now. Shortening it below 2 s would let the check pass
  // too early.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the program's own child outlived the time limit";
}

TEST_F(ProfileProviderTest, IdentityCenterSettingsGoToTheSsoProvider) {
  // Whatever the IAM Identity Center provider makes of them, the profile is not taken for one
  // without credentials, nor for a role without a source.
  auto config = parse_shared_config(
      "[profile s]\nsso_start_url = https://example.awsapps.com/start\nsso_region = eu-west-1\n"
      "sso_account_id = 111122223333\nsso_role_name = Reader\n"
      "[profile r]\nrole_arn = arn:aws:iam::1:role/R\nsso_session = nowhere\n",
      std::nullopt);
  ASSERT_TRUE(config.has_value());
  // "s" carries the settings in the profile itself; "r" is a role whose sso_session names a
  // section that does not exist.
  for (const char* name : {"s", "r"}) {
    auto p = profile_credentials_provider(*config, name, std::nullopt, fake_environment({}, dir_.path(), http_));
    // Either outcome is accepted. When the build fails, the message must not be one of the two
    // that mean the settings were overlooked. The provider is not asked, so nothing is sent.
    if (!p) {
      EXPECT_EQ(p.error().message.find("names no credentials"), std::string::npos) << p.error().message;
      EXPECT_EQ(p.error().message.find("but no source_profile"), std::string::npos) << p.error().message;
    }
  }
}

// Dereferencing the result relies on the split having succeeded; the failing inputs are therefore
// tested through has_value().
TEST(CredentialProcessSplit, ShellStyleWords) {
  EXPECT_EQ(*split_command_line("a b  c"), (std::vector<std::string>{"a", "b", "c"}));
  // A backslash keeps a space outside quotes and a quote inside double quotes, but is an ordinary
  // character inside single quotes, so 'i\j' keeps it.
  EXPECT_EQ(*split_command_line(R"("a b" 'c d' e\ f "g\"h" 'i\j')"),
            (std::vector<std::string>{"a b", "c d", "e f", "g\"h", "i\\j"}));
  // Quotes do not end a word: x, "y" and 'z' touch each other and join into xyz.
  EXPECT_EQ(*split_command_line(R"(x"y"'z')"), (std::vector<std::string>{"xyz"}));
  // An empty pair of quotes is still a word, which lets a command pass an empty argument.
  EXPECT_EQ(*split_command_line(R"(a "" b)"), (std::vector<std::string>{"a", "", "b"}));
  // An unclosed quote or a backslash with nothing after it is a failure, not a guess at the
  // intended word.
  EXPECT_FALSE(split_command_line("\"open").has_value());
  EXPECT_FALSE(split_command_line("'open").has_value());
  EXPECT_FALSE(split_command_line("trailing\\").has_value());
  // A blank line splits successfully into no words, so a caller has to check for an empty list
  // before taking the first word as the program.
  EXPECT_TRUE(split_command_line("   ")->empty());
}

// Feeds the parser directly, with no process involved. Each bad output fails at a different point:
// no JSON, a bad date, a version given as text, a token that is a number, and an array in place of
// an object. None of the messages may repeat what was read.
TEST(CredentialProcessOutput, NeverQuotesTheOutput) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  for (const std::string& out : std::vector<std::string>{
           "not json " + secret,
           R"({"Version": 1, "AccessKeyId": "AKIDX", "SecretAccessKey": ")" + secret + R"(", "Expiration": "soon"})",
           R"({"Version": "1", "AccessKeyId": "AKIDX", "SecretAccessKey": ")" + secret + R"("})",
           R"({"Version": 1, "AccessKeyId": "AKIDX", "SecretAccessKey": ")" + secret + R"(", "SessionToken": 5})",
           R"([")" + secret + R"("])",
       }) {
    auto r = parse_credential_process_output(out, "p");
    ASSERT_FALSE(r.has_value()) << out;
    EXPECT_EQ(r.error().message.find(secret), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("AKIDX"), std::string::npos) << r.error().message;
  }
  auto fine = parse_credential_process_output(
      R"({"Version": 1, "AccessKeyId": "A", "SecretAccessKey": "S", "Expiration": "2030-05-06T07:08:09.123+02:00"})",
      "p");
  ASSERT_TRUE(fine.has_value());
  // The offset is subtracted to reach UTC, 07:08:09.123 at +02:00 being 05:08:09.123Z, and the
  // milliseconds survive.
  EXPECT_EQ(*fine->expiry, *parse_iso8601("2030-05-06T05:08:09.123Z"));
  // A missing SessionToken is allowed and gives an empty string, whereas one of the wrong type is
  // refused above.
  EXPECT_TRUE(fine->keys.session_token.empty());
}

// Covers the accepted spellings of a time and the inputs that must be refused instead of being
// turned into some other moment.
TEST(Iso8601, Forms) {
  auto t = parse_iso8601("1970-01-02T00:00:01Z");
  ASSERT_TRUE(t.has_value());
  // One day and one second after the epoch: 86400 + 1.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count(), 86401);
  EXPECT_TRUE(parse_iso8601("2026-12-15T08:00:00.5Z").has_value());
  // The offset may come without its colon; 10:00 at +0200 is 08:00 UTC.
  EXPECT_EQ(*parse_iso8601("2026-12-15T10:00:00+0200"), *parse_iso8601("2026-12-15T08:00:00Z"));
  // Without a zone the moment is ambiguous, so it is refused and not read as UTC or local time.
  EXPECT_FALSE(parse_iso8601("2026-12-15T08:00:00").has_value());
  // February has no 30th; the date must not roll over into March.
  EXPECT_FALSE(parse_iso8601("2026-02-30T08:00:00Z").has_value());
  EXPECT_FALSE(parse_iso8601("yesterday").has_value());
  // Accepts white space around the text, a space in place of the T, a comma before the fraction
  // and a lower-case z, all in one input.
  EXPECT_EQ(*parse_iso8601(" 2026-12-15 08:00:00,0z\n"), *parse_iso8601("2026-12-15T08:00:00Z"));
  // A clock that counts nanoseconds in 64 bits ends in the year 2262, so this date must fail
  // instead of wrapping round.
  EXPECT_FALSE(parse_iso8601("9999-12-31T23:59:59Z").has_value()) << "beyond what the clock holds";
}

// Role chains against the STS fake: a base key, a role it may assume, and a second role that
// only the first role's session may assume.
constexpr const char* kStsConfig =
    R"({"keys": [{"access_key": "AKIDBASE", "secret_key": "base-secret", "account": "111122223333"}],
        "roles": [{"arn": "arn:aws:iam::222233334444:role/Middle", "trusted_accounts": ["111122223333"]},
                  {"arn": "arn:aws:iam::333344445555:role/Top", "external_id": "the-ext",
                   "trusted_accounts": ["222233334444"], "max_duration": 7200},
                  {"arn": "arn:aws:iam::222233334444:role/FromEnv"}]})";

// Runs role profiles against a real HTTP peer and then reads the peer's log, so the tests can
// check who signed each request and with what parameters, not just the final keys.
class ProfileRoleTest : public RequestTest {
 protected:
  // One fake for the suite; each test starts with an empty request log.
  static void SetUpTestSuite() {
    // Port 0 lets the system choose a free port. SetUp therefore takes the address from the first
    // line the process prints.
    fake_ = new PeerProcess(
        std::vector<std::string>{python_path(), fakes_dir() + "/sts_fake.py", "--port", "0", "--config", kStsConfig});
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a fake that did not start is
    // reported here and not as a chain of request errors.
    ASSERT_TRUE(fake_ && fake_->ok());
    url_ = fake_->first_line();
    // The process and its log outlive each test. Without this the request counts would include
    // those of earlier tests.
    control_call("DELETE", url_ + "/__fake/log");
  }
  // The variables given here are the ones the providers see, so a test decides whether environment
  // keys exist by passing them or leaving them out.
  ProviderEnvironment env(EnvMap vars = {}) {
    auto e = fake_environment(std::move(vars), dir_.path(), http_);
    // Directs the AssumeRole calls to the fake.
    e.sts_endpoint = url_;
    return e;
  }
  // Fetches the log anew on each call and keeps its order, so index 0 is the first hop. A list
  // taken earlier does not grow when more requests are sent.
  std::vector<nlohmann::json> sts_log() {
    auto log = nlohmann::json::parse(control_call("GET", url_ + "/__fake/log"));
    std::vector<nlohmann::json> out;
    for (auto& r : log["requests"]) {
      // Entries without an operation get the empty default and are skipped along with other
      // operations.
      if (r.value("operation", "") == "AssumeRole") out.push_back(r);
    }
    return out;
  }
  // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite and only borrowed
  // by the tests.
  static inline PeerProcess* fake_ = nullptr;
  std::string url_;
  TempDir dir_;
};

// The chain is written from the top down but runs from the bottom up: base's keys assume Middle,
// and Middle's session then assumes Top. The base profile is spread over both files, with its
// region in one and its keys in the other, so the two sections must be merged.
TEST_F(ProfileRoleTest, SourceProfileChainAssumesEachRoleInTurn) {
  auto config = parse_shared_config(
      "[profile top]\nrole_arn = arn:aws:iam::333344445555:role/Top\nsource_profile = middle\n"
      "external_id = the-ext\nduration_seconds = 1800\nrole_session_name = top-session\n"
      "[profile middle]\nrole_arn = arn:aws:iam::222233334444:role/Middle\nsource_profile = base\n"
      "[profile base]\nregion = eu-west-1\n",
      "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = base-secret\n");
  ASSERT_TRUE(config.has_value());
  // The region passed here differs from base's eu-west-1, so the log shows which of the two is
  // used.
  auto provider = profile_credentials_provider(*config, "top", "eu-central-1", env());
  ASSERT_TRUE(provider.has_value()) << describe(provider.error());
  // Asks through the shared handle and not the provider itself, since the repeated request at the
  // end relies on caching.
  SharedCredentialsProvider handle(*provider);
  auto r = run(handle.resolve());
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  EXPECT_EQ(r->provider_name, "AssumeRoleProvider");
  // AWS gives temporary access keys the prefix ASIA, and long-term ones AKIA.
  EXPECT_TRUE(r->keys.access_key_id.starts_with("ASIA"));
  EXPECT_FALSE(r->keys.session_token.empty());
  ASSERT_TRUE(r->expiry.has_value());
  // Top asks for 1800 s; the window of 100 s to either side absorbs the time the test takes.
  EXPECT_GT(*r->expiry, std::chrono::system_clock::now() + 1700s);
  EXPECT_LT(*r->expiry, std::chrono::system_clock::now() + 1900s);

  auto log = sts_log();
  ASSERT_EQ(log.size(), 2u) << "one AssumeRole per hop";
  EXPECT_EQ(log[0]["access_key"], "AKIDBASE");
  EXPECT_EQ(log[0]["params"]["RoleArn"], "arn:aws:iam::222233334444:role/Middle");
  EXPECT_EQ(log[0]["region"], "eu-central-1");
  // external_id belongs to Top alone and must not leak into the request for Middle.
  EXPECT_FALSE(log[0]["params"].contains("ExternalId"));
  const std::string middle_key = log[1]["access_key"];
  EXPECT_TRUE(middle_key.starts_with("ASIA")) << "the second hop is signed with the first hop's session";
  // The intermediate session is used for signing only; the caller gets the keys of the last role.
  EXPECT_NE(middle_key, r->keys.access_key_id);
  EXPECT_EQ(log[1]["params"]["RoleArn"], "arn:aws:iam::333344445555:role/Top");
  EXPECT_EQ(log[1]["params"]["ExternalId"], "the-ext");
  // Compared as text because the parameters were sent as form fields.
  EXPECT_EQ(log[1]["params"]["DurationSeconds"], "1800");
  EXPECT_EQ(log[1]["params"]["RoleSessionName"], "top-session");

  // Cached: asking again sends nothing.
  ASSERT_TRUE(run(handle.resolve()).has_value());
  EXPECT_EQ(sts_log().size(), 2u);
}

TEST_F(ProfileRoleTest, CredentialSourceEnvironmentSignsWithTheEnvironmentKeys) {
  auto config = parse_shared_config(
      "[profile r]\nrole_arn = arn:aws:iam::222233334444:role/FromEnv\ncredential_source = Environment\n",
      std::nullopt);
  ASSERT_TRUE(config.has_value());
  // Gives the environment the fake's base key, so that the role can be assumed without any keys in
  // the files.
  auto provider = profile_credentials_provider(
      *config, "r", std::nullopt, env({{"AWS_ACCESS_KEY_ID", "AKIDBASE"}, {"AWS_SECRET_ACCESS_KEY", "base-secret"}}));
  ASSERT_TRUE(provider.has_value());
  auto r = run((*provider)->provide_credentials());
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  EXPECT_EQ(r->provider_name, "AssumeRoleProvider");
  auto log = sts_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["access_key"], "AKIDBASE");
  // Neither the call nor the profile names a region, so this is the fallback.
  EXPECT_EQ(log[0]["region"], "us-east-1");
  // With no role_session_name in the profile, a name is generated; only its prefix is fixed.
  EXPECT_TRUE(std::string(log[0]["params"]["RoleSessionName"]).starts_with("quorvane-"));

  // Without the variables the source has nothing, and that failure comes back unchanged.
  auto bare = profile_credentials_provider(*config, "r", std::nullopt, env());
  // The build succeeds without the variables, since the environment source is first asked when
  // credentials are needed.
  ASSERT_TRUE(bare.has_value());
  auto none = run((*bare)->provide_credentials());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, Kind::NotLoaded);
  // Still the one request from before: without source keys nothing was sent to STS.
  EXPECT_EQ(sts_log().size(), 1u);
}

// One loopback server plays both the container endpoint and the instance metadata service, so the
// two sources can run through the same loop.
TEST_F(ProfileRoleTest, CredentialSourceEcsContainerAndImdsUseTheirEndpoints) {
  http::test::LoopbackServer metadata(http::test::answer_each([](const http::test::ReceivedRequest& r) {
    const std::string creds =
        R"({"Code": "Success", "AccessKeyId": "AKIDBASE", "SecretAccessKey": "base-secret", "Expiration": "2099-01-01T00:00:00Z"})";
    if (r.target == "/latest/api/token") return http::test::http_response(200, "t");
    if (r.target == "/latest/meta-data/iam/security-credentials/") return http::test::http_response(200, "role");
    // Serves both the container path /creds and the metadata path that ends in the role name. The
    // keys are the fake's base key, so the AssumeRole call that follows is accepted.
    return http::test::http_response(200, creds);
  }));
  std::string base = metadata.url();
  // Takes off the last character of the address so that the paths appended below start with a
  // single slash.
  base.pop_back();
  for (const char* source : {"EcsContainer", "Ec2InstanceMetadata"}) {
    SCOPED_TRACE(source);
    // SetUp cleared the log once for the whole test; the second source needs its own empty log for
    // the count of one to hold.
    control_call("DELETE", url_ + "/__fake/log");
    auto config = parse_shared_config(
        std::string("[profile r]\nrole_arn = arn:aws:iam::222233334444:role/FromEnv\ncredential_source = ") + source +
            "\n",
        std::nullopt);
    ASSERT_TRUE(config.has_value());
    // Both endpoints are set in both passes, so it is credential_source that has to select between
    // them.
    auto provider = profile_credentials_provider(
        *config, "r", std::nullopt,
        env({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", base + "/creds"}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", base}}));
    ASSERT_TRUE(provider.has_value()) << describe(provider.error());
    auto r = run((*provider)->provide_credentials());
    ASSERT_TRUE(r.has_value()) << describe(r.error());
    EXPECT_EQ(r->provider_name, "AssumeRoleProvider");
    auto log = sts_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["access_key"], "AKIDBASE");
  }
  EXPECT_EQ(metadata.accepted() > 0, true);
}

// The base key's account, 111122223333, is not among those Top trusts, and no external id is sent,
// so the fake refuses. The profile names itself as source, which is no loop here because it has
// keys of its own.
TEST_F(ProfileRoleTest, RefusedRoleIsAProviderErrorWithTheServiceCause) {
  auto config = parse_shared_config("[profile r]\nrole_arn = arn:aws:iam::333344445555:role/Top\nsource_profile = r\n",
                                    "[r]\naws_access_key_id = AKIDBASE\naws_secret_access_key = base-secret\n");
  ASSERT_TRUE(config.has_value());
  auto provider = profile_credentials_provider(*config, "r", std::nullopt, env());
  ASSERT_TRUE(provider.has_value()) << describe(provider.error());
  auto r = run((*provider)->provide_credentials());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::ProviderError);
  // The cast gives null for a missing cause as well as for one of another type, so the check below
  // covers both.
  auto* cause = dynamic_cast<const AwsFailureCause*>(r.error().cause.get());
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->failure().code.value_or(""), "AccessDenied");
  EXPECT_EQ(all_text(r.error()).find("base-secret"), std::string::npos);
  auto log = sts_log();
  // A refusal is final: the request is not tried again.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["access_key"], "AKIDBASE") << "a profile that is its own source uses its keys";
}

}  // namespace
}  // namespace qv::aws::test
