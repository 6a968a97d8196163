// The file dialect, merging and malformed files, from text in memory.
#include "platform/aws/config/shared_config.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::aws {
namespace {

// Parses text that is expected to be valid. A failure is reported here and an empty config
// returned, so callers need no check of their own. ASSERT can't be used because it needs a
// function returning void.
SharedConfig parse(std::optional<std::string_view> config,
                   std::optional<std::string_view> credentials = std::nullopt) {
  auto r = parse_shared_config(config, credentials);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : SharedConfig{};
}

// Looks up a plain value and returns a marker when something is missing, so a failed comparison
// shows whether the profile or the key was absent. An empty value comes back as "" and stays
// distinct from both.
std::string value(const SharedConfig& c, std::string_view profile, std::string_view key) {
  const ConfigSection* p = c.profile(profile);
  if (p == nullptr) return "<no profile>";
  const std::string* v = p->get(key);
  return v ? *v : "<no key>";
}

TEST(SharedConfig, ProfilesOfTheConfigFile) {
  const SharedConfig c = parse(
      "[default]\nregion = us-east-1\n"
      "[profile dev]\nrole_arn = arn:aws:iam::123456789012:role/dev\nsource_profile = default\n"
      "[profile \"with space\"]\nregion=eu-west-1\n"
      "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n"
      "[profile sso]\nsso_session = corp\nsso_account_id = 111122223333\n"
      "[profile a b]\nx=1\n[profile]\nx=1\n[ profile spaced ]\nx=1\n[services s]\nx=1\n"
      "[plain]\nx=1\n");
  // The exact list also shows what is no profile in the config file: an unquoted name of two
  // words, "[profile]" without a name, a space before the word profile, and other section types.
  // They are passed over without an error.
  EXPECT_EQ(c.profile_names(), (std::vector<std::string>{"default", "dev", "sso", "with space"}));
  EXPECT_EQ(value(c, "dev", "source_profile"), "default");
  EXPECT_EQ(value(c, "with space", "region"), "eu-west-1");
  // SSO sessions live in a map of their own and don't appear among the profile names.
  ASSERT_EQ(c.sso_sessions.count("corp"), 1u);
  EXPECT_EQ(*c.sso_sessions.at("corp").get("sso_start_url"), "https://corp.awsapps.com/start");
}

// Merging goes by key, not by section: default keeps its region from the config file although the
// credentials file has a default section too.
TEST(SharedConfig, CredentialsWinKeyByKey) {
  const SharedConfig c = parse(
      "[default]\nregion = us-east-1\naws_access_key_id = FROMCONFIG\n[profile dev]\nregion = eu\n",
      "[default]\naws_access_key_id = FROMCREDS\naws_secret_access_key = s\n"
      "[ci]\naws_access_key_id = CI\n[profile dev]\nregion = other\n");
  EXPECT_EQ(value(c, "default", "aws_access_key_id"), "FROMCREDS");
  EXPECT_EQ(value(c, "default", "region"), "us-east-1");
  EXPECT_EQ(value(c, "ci", "aws_access_key_id"), "CI");
  EXPECT_EQ(value(c, "dev", "region"), "eu");  // "[profile dev]" there names "profile dev"
  EXPECT_EQ(value(c, "profile dev", "region"), "other");
}

// Within one file "[default]" and "[profile default]" name the same profile, and the later one
// replaces the earlier as a whole, which is why x is gone. Both orders are tried to show that
// position decides, not spelling. Repeating the same header is an error instead.
TEST(SharedConfig, LaterSectionForTheSameProfileReplacesTheEarlier) {
  const SharedConfig a = parse("[default]\nregion = one\nx = 1\n[profile default]\nregion = two\n");
  EXPECT_EQ(value(a, "default", "region"), "two");
  EXPECT_EQ(value(a, "default", "x"), "<no key>");
  const SharedConfig b = parse("[profile default]\nregion = two\n[default]\nregion = one\n");
  EXPECT_EQ(value(b, "default", "region"), "one");
}

TEST(SharedConfig, LineRules) {
  // The first '=' or ':' splits a line, so "k:v=w" gives k the value "v=w". A deeper indented line
  // continues the value: "one", "two", a blank line and "three" join to "one\ntwo\n\nthree",
  // without the indentation and the comment. In the case with "indented" and "next" both lines are
  // indented alike, so the second is a new key.
  const struct { const char* text; const char* key; const char* want; } cases[] = {
      {"[p]\nregion = us-east-1 # not a comment\n", "region", "us-east-1 # not a comment"},
      {"[p]\n# comment\n  ; indented comment\nregion=x\n", "region", "x"},
      {"[p]\nregion: us-west-2\n", "region", "us-west-2"},
      {"[p]\nurl = http://h:80/?a=b\n", "url", "http://h:80/?a=b"},
      {"[p]\nk:v=w\n", "k", "v=w"},
      {"[p]\nRegion = X\n", "region", "X"},
      {"[p]\nregion =\n", "region", ""},
      {"[p]\r\nregion = crlf\r\n", "region", "crlf"},
      {"[p]\rregion = cr\r", "region", "cr"},
      {"[p]\nregion = last", "region", "last"},
      {"[p] trailing text\nregion = x\n", "region", "x"},
      {"[p]\ncmd = one\n  two\n\n  three\n# gone\n", "cmd", "one\ntwo\n\nthree"},
      {"[p]\n  indented = a\n  next = b\n", "next", "b"},
      {"[p]\nk = \xc3\xa9t\xc3\xa9\n", "k", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Passed as credentials text, where "[p]" names the profile directly and needs no "profile"
    // prefix.
    const SharedConfig cfg = parse(std::nullopt, c.text);
    EXPECT_EQ(value(cfg, "p", c.key), c.want);
  }
}

TEST(SharedConfig, SubPropertyBlocks) {
  const SharedConfig c = parse(
      "[default]\ns3 =\n  max_concurrent_requests = 20\n  # comment\n\n"
      "  Addressing_Style = path\n  endpoint_url = http://h/?a=b\nregion = x\n");
  const ConfigSection* d = c.profile("default");
  ASSERT_NE(d, nullptr);
  // A key with an empty value and indented lines below it becomes a block, and is then not found
  // as a plain value.
  EXPECT_EQ(d->get("s3"), nullptr);
  ASSERT_EQ(d->blocks.count("s3"), 1u);
  const ConfigProperties& s3 = d->blocks.at("s3");
  EXPECT_EQ(s3.at("max_concurrent_requests"), "20");
  EXPECT_EQ(s3.at("Addressing_Style"), "path");  // sub-keys keep their case
  EXPECT_EQ(s3.at("endpoint_url"), "http://h/?a=b");
  EXPECT_EQ(*d->get("region"), "x");

  // A credentials block replaces a config value of the same key and back.
  const SharedConfig m = parse("[default]\ns3 = plain\nx =\n  a = 1\n",
                               "[default]\ns3 =\n  b = 2\nx = flat\n");
  EXPECT_EQ(m.profile("default")->blocks.at("s3").at("b"), "2");
  EXPECT_EQ(m.profile("default")->get("s3"), nullptr);
  EXPECT_EQ(*m.profile("default")->get("x"), "flat");
  EXPECT_EQ(m.profile("default")->blocks.count("x"), 0u);
}

TEST(SharedConfig, DefaultSectionFillsEverySectionOfItsFile) {
  // Profile a has no region and takes "d", while b keeps its own. The credentials file has no such
  // section, so c gets nothing.
  const SharedConfig c = parse("[DEFAULT]\nregion = d\n[profile a]\nx = 1\n[profile b]\nregion = b\n",
                               "[c]\ny = 2\n");
  EXPECT_EQ(value(c, "a", "region"), "d");
  EXPECT_EQ(value(c, "b", "region"), "b");
  EXPECT_EQ(value(c, "c", "region"), "<no key>");
  // The upper-case section only supplies defaults and is not a profile itself, unlike "[default]".
  EXPECT_EQ(c.profile("DEFAULT"), nullptr);
}

TEST(SharedConfig, SectionNameQuoting) {
  // Names follow shell-like quoting: quotes group words, a backslash escapes the next character,
  // and "" gives a profile with an empty name.
  const struct { const char* header; const char* profile; } cases[] = {
      {"[profile \"my name\"]", "my name"},
      {"[profile 'x y']", "x y"},
      {"[profile   spaced   ]", "spaced"},
      {"[profile a\\ b]", "a b"},
      {"[profile \"q\\\"uote\"]", "q\"uote"},
      {"[profile \"\"]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const SharedConfig cfg = parse(std::string(c.header) + "\nk = v\n");
    EXPECT_EQ(cfg.profile_names(), std::vector<std::string>{c.profile});
  }
  // These headers still parse, since the helper would report an error, but give no profile: an
  // unclosed quote, two bare words, a different first word, and a backslash with nothing after it
  // to escape.
  for (const char* ignored : {"[profile \"open]", "[profile a b]", "[profiles x]", "[profilex]",
                              "[profile x\\]"}) {
    SCOPED_TRACE(ignored);
    EXPECT_TRUE(parse(std::string(ignored) + "\nk = v\n").profiles.empty());
  }
}

TEST(SharedConfig, NamesSortByBytes) {
  const SharedConfig c = parse(std::nullopt, "[b]\nk=v\n[B]\nk=v\n[a-1]\nk=v\n[a]\nk=v\n");
  // Upper case sorts first because 'B' is 0x42 and 'a' is 0x61, and "a" precedes "a-1" as its
  // prefix.
  EXPECT_EQ(c.profile_names(), (std::vector<std::string>{"B", "a", "a-1", "b"}));
}

// These files hold keys, and an error may end up in a log, so it may tell where the problem is but
// never quote the text there.
TEST(SharedConfig, MalformedFilesGiveFileAndLineButNoText) {
  // Lines count from 1 and name the offending line: a repeated section is reported at its second
  // header, and two keys that differ only in case clash at the second one. The last but one text
  // holds ED A0 80, an encoded surrogate, which is not valid UTF-8 although its bytes look well
  // formed.
  const struct { const char* text; std::size_t line; } cases[] = {
      {"region = SECRETTEXT\n[p]\n", 1},
      {"[p]\nk = v\nSECRETTEXT\n", 3},
      {"[p]\nk = v\n[p]\nSECRETTEXT = 1\n", 3},
      {"[p]\nSECRETTEXT = 1\nsecrettext = 2\n", 3},
      {"[p]\n = SECRETTEXT\n", 2},
      {"[p]\ns3 =\n  a = 1\n  SECRETTEXT\n", 4},
      {"[p]\nk = SECRETTEXT\xff\n", 2},
      {"[p]\nk = \xed\xa0\x80 SECRETTEXT\n", 2},
      {"[]\nk = SECRETTEXT\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every text is tried in both roles. As credentials it is paired with a good config file, so
    // the error must name the right one of the two. As config, "[p]" is no profile, yet mistakes
    // in it still count.
    for (bool as_credentials : {false, true}) {
      auto r = as_credentials ? parse_shared_config("[ok]\nk=v\n", c.text, "cfg", "creds")
                              : parse_shared_config(c.text, std::nullopt, "cfg", "creds");
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, ConfigError::Kind::kMalformed);
      EXPECT_EQ(r.error().path, as_credentials ? "creds" : "cfg");
      EXPECT_EQ(r.error().line, c.line);
      EXPECT_EQ(r.error().to_string().find("SECRETTEXT"), std::string::npos);
      // Keys are folded to lower case, so a message quoting a folded key would slip past the check
      // above.
      EXPECT_EQ(r.error().to_string().find("secrettext"), std::string::npos);
      EXPECT_TRUE(r.error().to_string().starts_with((as_credentials ? "creds:" : "cfg:") +
                                                    std::to_string(c.line) + ": "));
    }
  }
}

// Missing, empty and comment-only texts all succeed with no profiles.
TEST(SharedConfig, EmptyAndMissingTexts) {
  EXPECT_TRUE(parse(std::nullopt, std::nullopt).profiles.empty());
  EXPECT_TRUE(parse("", "").profiles.empty());
  EXPECT_TRUE(parse("# only a comment\n\n", std::nullopt).profiles.empty());
}

}  // namespace
}  // namespace qv::aws
