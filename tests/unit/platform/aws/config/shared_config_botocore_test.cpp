// Differential test: the merged profile view against botocore's session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/aws/config/shared_config.h"
#include "tests/unit/platform/aws/config/temp_dir.h"
#include "tests/unit/platform/aws/sigv4/oracle_runner.h"

namespace qv::aws {
namespace {

using nlohmann::json;

struct Case {
  std::string name;
  // No value means the file is never written, which differs from a file that exists but is empty.
  std::optional<std::string> config;
  std::optional<std::string> credentials;
};

// Each name serves as a file name stem and as the key of the oracle's answer, so names must be
// unique and usable in a path.
std::vector<Case> cases() {
  // Some literals are split in two, as in "\xc2\xa0" "cont": a hex escape takes every hex digit
  // that follows, so an unsplit "\xa0c" would be read as one oversized escape.
  return {
      {"both-missing", std::nullopt, std::nullopt},
      {"config-only",
       "[default]\nregion = us-east-1\noutput = json\n"
       "[profile dev]\nrole_arn = arn:aws:iam::123456789012:role/dev\nsource_profile = default\n"
       "mfa_serial = arn:aws:iam::123456789012:mfa/me\n",
       std::nullopt},
      {"credentials-only", std::nullopt,
       "[default]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = wJalr/K7+EXAMPLEKEY\n"
       "aws_session_token = IQo//tok==\n[ci]\naws_access_key_id=CI\n"},
      {"precedence",
       "[default]\nregion = us-east-1\naws_access_key_id = FROMCONFIG\n[profile dev]\nregion = eu\n"
       "[profile only-config]\nregion = ap\n",
       "[default]\naws_access_key_id = FROMCREDS\n[dev]\naws_access_key_id = DEV\n"
       "[profile dev]\nregion = literal\n[only-creds]\nk = v\n"},
      {"default-twice-profile-last", "[default]\nregion = one\nx = 1\n[profile default]\nregion = two\n",
       std::nullopt},
      {"default-twice-plain-last", "[profile default]\nregion = two\n[default]\nregion = one\n",
       std::nullopt},
      {"comments-and-delimiters",
       "# top\n; top\n[default]\n  # indented\nregion = us-east-1 # kept\nx = a;b ; c\n"
       "y: colon\nz = a = b\nurl = http://h:80/?q=1\nUpper = Case\nempty =\n",
       std::nullopt},
      {"continuations",
       "[default]\ncredential_process = /bin/tool\n  --flag one\n\n  --flag two\n# c\n"
       "after = x\n  [not a header]\n",
       std::nullopt},
      {"nested-blocks",
       "[default]\ns3 =\n  max_concurrent_requests = 20\n  # comment\n\n  Addressing_Style = path\n"
       "  endpoint_url = http://h/?a=b\nregion = x\n[profile p]\nsts =\n  a=1\n",
       "[default]\ns3 =\n  other = 1\n[p]\nsts = flat\n"},
      {"sso",
       "[profile sso]\nsso_session = corp\nsso_account_id = 111122223333\nsso_role_name = Admin\n"
       "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n"
       "sso_registration_scopes = sso:account:access\n[profile legacy]\n"
       "sso_start_url = https://x.awsapps.com/start\n[sso-session \"quoted name\"]\nsso_region = us\n",
       std::nullopt},
      {"section-names",
       "[profile \"my name\"]\nk = 1\n[profile 'x y']\nk = 2\n[profile   spaced   ]\nk = 3\n"
       "[profile a\\ b]\nk = 4\n[profile a b]\nk = 5\n[profile]\nk = 6\n[ profile z ]\nk = 7\n"
       "[profile \"open]\nk = 8\n[profile q] trailing\nk = 9\n[plain]\nk = 10\n"
       "[profile \xc3\xbcml]\nk = \xe6\x97\xa5\n",
       "[profile c]\nk = 11\n[\xc3\xbcml]\nk2 = v\n"},
      {"default-section", "[DEFAULT]\nregion = d\n[profile a]\nx = 1\n[profile b]\nregion = b\n",
       "[DEFAULT]\nk = dk\n[c]\ny = 2\n"},
      {"line-endings", "[default]\r\nregion = crlf\r\n[profile cr]\rregion = cr\r", "[x]\nk = last"},
      {"unicode-white-space",
       "[default]\nregion =\xc2\xa0us-east-1\xe3\x80\x80\n\xc2\xa0" "cont = x\n"
       "\xe2\x80\x83[profile ws]\nk\xe2\x80\xaf= v\xe2\x80\x8b\n  s =\n"
       "\xe2\x80\x82\xe2\x80\x82\xe2\x80\x82" "a = 1\n",
       std::nullopt},
      {"sorting", std::nullopt, "[b]\nk=v\n[B]\nk=v\n[a-1]\nk=v\n[a]\nk=v\n"},
      // Malformed: both must refuse.
      {"bad-key-before-section", "region = x\n[default]\n", std::nullopt},
      {"bad-no-delimiter", "[default]\nregion\n", std::nullopt},
      {"bad-duplicate-section", "[default]\na = 1\n[default]\nb = 2\n", std::nullopt},
      {"bad-duplicate-key", "[default]\na = 1\nA = 2\n", std::nullopt},
      {"bad-empty-key", "[default]\n= 1\n", std::nullopt},
      {"bad-sub-property", "[default]\ns3 =\n  a = 1\n  b\n", std::nullopt},
      {"bad-utf8", "[default]\nregion = \xff\n", std::nullopt},
      {"bad-credentials", "[default]\nregion = x\n", "[default]\naws_access_key_id\n"},
      {"bad-empty-header", "[]\nk = v\n", std::nullopt},
  };
}

// Gives the parsed sections the shape of the oracle's answer, with values and blocks side by side
// under their section. A region of x and an s3 block with a = 1 become
// {"region":"x","s3":{"a":"1"}}, so a flat value and a block of the same key can't compare equal.
json to_json(const std::map<std::string, ConfigSection, std::less<>>& sections) {
  json out = json::object();
  for (const auto& [name, s] : sections) {
    // Starts as an object, not the default null, so that a section without properties compares
    // equal to {}.
    json props = json::object();
    for (const auto& [k, v] : s.values) props[k] = v;
    for (const auto& [k, block] : s.blocks) {
      // Keeps a block without entries as {} for the same reason.
      props[k] = json::object();
      for (const auto& [bk, bv] : block) props[k][bk] = bv;
    }
    out[name] = props;
  }
  return out;
}

// Works in two passes: first every case's files are written and one oracle run answers for the
// whole batch, then each case is loaded and compared. Starting Python once rather than per case
// keeps the test quick.
TEST(SharedConfigBotocore, MergedProfilesMatch) {
  testing::TempDir dir;
  json input = json::array();
  std::vector<SharedConfigFiles> files;
  for (const Case& c : cases()) {
    const std::string base = dir.path() + "/" + c.name;
    // Both paths are set even when a file is not written, so both sides are pointed at the same
    // absent file.
    SharedConfigFiles f{base + ".config", base + ".credentials"};
    if (c.config) dir.write(c.name + ".config", *c.config);
    if (c.credentials) dir.write(c.name + ".credentials", *c.credentials);
    // Only names and paths go into the JSON. The file texts stay on disk, so the case with invalid
    // UTF-8 can't upset the exchange with the oracle.
    input.push_back({{"name", c.name},
                     {"home", dir.path()},
                     {"config", *f.config_file},
                     {"credentials", *f.credentials_file}});
    files.push_back(f);
  }
  std::string error;
  const json oracle = testing::run_oracle(QV_PYTHON, QV_CONFIG_ORACLE, input, error);
  // Nothing below means anything without the oracle's answer, so a failed run ends the test here
  // with its message.
  ASSERT_TRUE(error.empty()) << error;

  const auto all = cases();
  // The index ties each case to its paths: files was filled from the same list in the same order.
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    // Must come before the lookup, because operator[] on a const json object has undefined
    // behaviour for a missing key.
    ASSERT_TRUE(oracle.contains(all[i].name));
    const json& want = oracle[all[i].name];
    auto got = load_shared_config(files[i]);
    if (want.contains("error")) {
      EXPECT_FALSE(got.has_value()) << "botocore refused it with " << want["error"];
      // The kind of error matters too: if botocore's side failed for some other reason, that must
      // not count as agreement that the file is malformed.
      EXPECT_EQ(want["error"], "ConfigParseError");
      continue;
    }
    // Prints our own error when botocore accepted a file that we refuse, and stops before the
    // missing result is used.
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    EXPECT_EQ(to_json(got->profiles), want["profiles"]);
    EXPECT_EQ(to_json(got->sso_sessions), want["sso_sessions"]);
  }
}

}  // namespace
}  // namespace qv::aws
