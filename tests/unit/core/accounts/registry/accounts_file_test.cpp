/*
 * Feeds JSON text straight into accounts_from_file_read and checks either the decoded AccountDef
 * list or the exact CoreError, so the parsing tests touch no disk. file_with builds the outer
 * object around one or more entries, and load_text hands the result over as if a file read had
 * succeeded. Most tests are tables whose rows differ from a loadable text in one detail, so a
 * failing row points at one rule. The last test replaces the text with an IoError to cover what
 * happens when the read itself fails.
 */
#include "core/accounts/registry/accounts_file.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::accounts {
namespace {

// Wraps the text as a successful read, which leaves parsing as the sole source of an error. Tests
// of a failed read build the unexpected IoError themselves.
std::expected<std::vector<AccountDef>, CoreError> load_text(const std::string& text) {
  return accounts_from_file_read(std::expected<std::string, IoError>(text));
}

// Both arguments are spliced in raw. An entry may therefore be several objects joined by commas or
// a deliberately incomplete one, and a version may be text such as -1 or 1.5 that an integer
// parameter could not carry.
std::string file_with(const std::string& entry, const std::string& version = "1") {
  return "{\"version\":" + version + ",\"accounts\":[" + entry + "]}";
}

// Tests edit this text by position: one inserts a member right after the opening brace, others
// append a comma and a second entry. Keep the brace as the first character.
const std::string kAccessKey = R"({"id":"acct-1","displayName":"A","region":null,"endpoint":null,"source":"AccessKey"})";

TEST(AccountsFile, ReadsEverySource) {
  // The two large numbers are the maxima of a signed 64-bit and an unsigned 32-bit integer, so a
  // loader that went through a narrower type or a double would fail here. The members "x" and
  // "extra" are unknown and must be ignored without refusing the record.
  const std::string text = file_with(
      R"({"id":"acct-1","displayName":"P","region":"eu-west-1","endpoint":{"url":"http://localhost:9000","forcePathStyle":true,"x":1},)"
      R"("locations":[{"locationId":"l1","bucket":"b","prefix":"p/","region":null}],"confirmedAccountId":"123456789012",)"
      R"("lastConnectedAt":9223372036854775807,"source":"Profile","profileName":"dev"},)"
      R"({"id":"acct-2","displayName":"R","source":"AssumeRole","sourceAccountContextId":"acct-1","roleArn":"arn",)"
      R"("roleSessionName":"s","durationSeconds":4294967295,"hasExternalId":true},)"
      R"({"id":"acct-3","displayName":"S","source":"Sso","startUrl":"u","ssoRegion":"r","accountId":"a","roleName":"n"},)"
      R"({"id":"acct-4","displayName":"E","source":"Environment","extra":[1,2]})");
  auto loaded = load_text(text);
  ASSERT_TRUE(loaded) << core_error_display(loaded.error());
  ASSERT_EQ(loaded->size(), 4u);
  const AccountDef& p = (*loaded)[0];
  EXPECT_EQ(p.region, "eu-west-1");
  EXPECT_EQ(p.endpoint, (EndpointConfig{"http://localhost:9000", true}));
  ASSERT_EQ(p.locations.size(), 1u);
  EXPECT_EQ(p.confirmed_account_id, "123456789012");
  EXPECT_EQ(p.last_connected_at, 9223372036854775807LL);
  EXPECT_EQ(std::get<ProfileSource>(p.source).profile_name, "dev");
  const auto& role = std::get<AssumeRoleSource>((*loaded)[1].source);
  EXPECT_EQ(role.duration_seconds, 4294967295u);
  // The text leaves mfaSerial out, which loads as an empty optional. durationSeconds has no such
  // leniency: the Refusals table shows that leaving it out rejects the file.
  EXPECT_FALSE(role.mfa_serial);
  EXPECT_EQ(credential_source((*loaded)[2].source), CredentialSource::Sso);
  EXPECT_EQ(credential_source((*loaded)[3].source), CredentialSource::Environment);
}

// A bad value in confirmedAccountId or lastConnectedAt costs that member alone, and the account
// still loads. Losing such a detail is cheaper than refusing the whole list.
TEST(AccountsFile, LenientMembersAreDropped) {
  struct Case {
    const char* member;
    // False in each row here, as these ids are too short, contain a letter, are empty or are not
    // strings. ReadsEverySource covers an id that is kept.
    bool confirmed_kept;
    // True for the value 0 alone, which must stay distinct from an absent time.
    // 9223372036854775808 is one above the signed 64-bit maximum and is dropped rather than
    // clamped, and 1.0 is dropped although its value is whole.
    bool time_kept;
  } cases[] = {
      {R"("confirmedAccountId":"12345678901")", false, false},
      {R"("confirmedAccountId":"12345678901a")", false, false},
      {R"("confirmedAccountId":123456789012)", false, false},
      {R"("confirmedAccountId":"")", false, false},
      {R"("confirmedAccountId":null)", false, false},
      {R"("lastConnectedAt":0)", false, true},
      {R"("lastConnectedAt":9223372036854775808)", false, false},
      {R"("lastConnectedAt":-1)", false, false},
      {R"("lastConnectedAt":1.0)", false, false},
      {R"("lastConnectedAt":"5")", false, false},
      {R"("lastConnectedAt":true)", false, false},
  };
  for (const Case& c : cases) {
    std::string entry = kAccessKey;
    // Position 1 is just after the opening brace, so the result reads
    // {"lastConnectedAt":0,"id":"acct-1",... and the added comma keeps the JSON valid.
    entry.insert(1, std::string(c.member) + ",");
    auto loaded = load_text(file_with(entry));
    ASSERT_TRUE(loaded) << c.member;
    EXPECT_EQ((*loaded)[0].confirmed_account_id.has_value(), c.confirmed_kept) << c.member;
    EXPECT_EQ((*loaded)[0].last_connected_at.has_value(), c.time_kept) << c.member;
  }
}

// One unusable record rejects the whole file, so a caller never receives a partial list. The two
// version 2 rows fix the order of the checks: a text whose entries parse is reported as newer,
// while one with an incomplete entry is reported as malformed even though its version is also too
// high. The repeated time row shows that leniency does not extend to duplicates: "x" alone would
// be dropped, but naming the member twice refuses the file.
TEST(AccountsFile, Refusals) {
  const std::string malformed = "The saved account list is not readable by this version.";
  const std::string newer = "The saved account list was written by a newer version of Quorvane.";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty file", "", malformed},
      {"trailing content", file_with(kAccessKey) + "x", malformed},
      {"version 2 that parses", file_with(kAccessKey, "2"), newer},
      {"version 2 that does not parse", file_with(R"({"id":"x"})", "2"), malformed},
      {"negative version", file_with(kAccessKey, "-1"), malformed},
      {"fractional version", file_with(kAccessKey, "1.5"), malformed},
      {"missing version", R"({"accounts":[]})", malformed},
      {"missing accounts", R"({"version":1})", malformed},
      {"no source", file_with(R"({"id":"a","displayName":"A"})"), malformed},
      {"source in lower case", file_with(R"({"id":"a","displayName":"A","source":"accesskey"})"), malformed},
      {"role without duration",
       file_with(R"({"id":"a","displayName":"A","source":"AssumeRole","sourceAccountContextId":"s","roleArn":"r","roleSessionName":"n","hasExternalId":false})"),
       malformed},
      {"repeated time",
       file_with(R"({"id":"a","displayName":"A","lastConnectedAt":"x","lastConnectedAt":1,"source":"AccessKey"})"),
       malformed},
      {"null locations", file_with(R"({"id":"a","displayName":"A","locations":null,"source":"AccessKey"})"), malformed},
      {"one broken entry among good ones", file_with(kAccessKey + R"(,{"displayName":"B","source":"AccessKey"})"),
       malformed},
  };
  for (const Case& c : cases) {
    auto loaded = load_text(c.text);
    ASSERT_FALSE(loaded) << c.name;
    // Comparing the whole error fixes its kind as well as its text.
    EXPECT_EQ(loaded.error(), CoreError::internal(c.message)) << c.name;
  }
}

// A repeated name is an error where the record being read defines it, and is ignored otherwise.
// What a record defines depends on its source: roleArn may repeat in a Profile entry, but
// profileName may not. In the row for its own source, both profileName members come before
// "source", so the loader cannot decide about duplicates until it knows the source.
TEST(AccountsFile, OnlyTheNamesARecordDefinesMayNotRepeat) {
  struct Case {
    const char* name;
    std::string text;
    bool loads;
  } cases[] = {
      {"unknown top-level member twice", R"({"x":1,"version":1,"x":2,"accounts":[]})", true},
      {"version twice", R"({"version":1,"version":1,"accounts":[]})", false},
      {"accounts twice", R"({"version":1,"accounts":[],"accounts":[]})", false},
      {"unknown entry member twice", file_with(R"({"id":"a","n":1,"displayName":"A","n":2,"source":"AccessKey"})"), true},
      {"member of another source twice",
       file_with(R"({"id":"a","displayName":"A","roleArn":"x","roleArn":"y","source":"Profile","profileName":"p"})"), true},
      {"member of its own source twice",
       file_with(R"({"id":"a","displayName":"A","profileName":"x","profileName":"y","source":"Profile"})"), false},
      {"display name twice", file_with(R"({"id":"a","displayName":"A","displayName":"B","source":"AccessKey"})"), false},
      {"unknown endpoint member twice",
       file_with(R"({"id":"a","displayName":"A","endpoint":{"url":"u","forcePathStyle":true,"q":1,"q":2},"source":"AccessKey"})"),
       true},
      {"endpoint url twice",
       file_with(R"({"id":"a","displayName":"A","endpoint":{"url":"u","url":"v","forcePathStyle":true},"source":"AccessKey"})"),
       false},
      {"location bucket twice",
       file_with(R"({"id":"a","displayName":"A","locations":[{"locationId":"l","bucket":"b","bucket":"c","prefix":""}],"source":"AccessKey"})"),
       false},
      {"unknown member inside a skipped value", file_with(R"({"id":"a","displayName":"A","z":{"k":1,"k":2},"source":"AccessKey"})"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_text(c.text);
    EXPECT_EQ(loaded.has_value(), c.loads);
    // Calling error() on a result that holds a value is undefined, so a row that loads
    // unexpectedly is left to the EXPECT above.
    if (!c.loads && !loaded)
      EXPECT_EQ(loaded.error(), CoreError::internal("The saved account list is not readable by this version."));
  }
}

// A file that does not exist means no accounts have been saved yet and gives an empty list. Any
// other outcome must not look like that: with EACCES there may be a list on disk, and treating it
// as empty could lead to a later save replacing it.
TEST(AccountsFile, VersionZeroAndMissingFile) {
  EXPECT_TRUE(load_text(file_with(kAccessKey, "0")));
  auto missing = accounts_from_file_read(std::unexpected(IoError::from_errno(ENOENT)));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  auto unreadable = accounts_from_file_read(std::unexpected(IoError::from_errno(EACCES)));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), CoreError::internal("The saved account list could not be read."));
}

}  // namespace
}  // namespace qv::accounts
