/*
 * Exercises set_manual_locations, which replaces an account's whole list of bucket and prefix
 * entries after normalising and checking each one. The fixture installs two accounts that differ
 * in id and endpoint, because bucket names are checked more strictly when there is no custom
 * endpoint. Results are compared with the returned list, the accounts file and the manager's
 * memory, which need not agree after a failed save.
 */
#include "core/accounts/edit/locations.h"

#include <gtest/gtest.h>

#include "core/accounts/registry/accounts_file.h"
#include "core/store/file_io.h"
#include "tests/unit/core/accounts/registry/registry_fixture.h"

namespace qv::accounts {
namespace {

using test::RegistryTest;

class LocationsTest : public RegistryTest {
 protected:
  void SetUp() override {
    m_ = manager();
    AccountDef aws;
    aws.id = "acct-aws";
    aws.display_name = "aws";
    aws.source = EnvironmentSource{};
    // Copied before the endpoint is set, so the first account stays without one. The install order
    // below also fixes the order of accounts in the file.
    AccountDef custom = aws;
    custom.id = "acct-custom";
    custom.endpoint = EndpointConfig{"http://localhost:9000", true};
    run(m_->install_loaded_accounts({aws, custom}));
  }

  // The given entries replace the earlier list rather than extend it, so an empty vector clears
  // the account's locations.
  std::expected<std::vector<ManualLocation>, CoreError> set(const std::string& id,
                                                            std::vector<ManualLocationInput> inputs) {
    return run(set_manual_locations(m_, id, std::move(inputs)));
  }

  std::shared_ptr<AccountManager> m_;
};

// The id comes last here although it is the first member of the struct, so that most tests can
// leave it out.
ManualLocationInput entry(std::string bucket, std::string prefix = "", std::optional<std::string> region = std::nullopt,
                          std::optional<std::string> id = std::nullopt) {
  return ManualLocationInput{std::move(id), std::move(bucket), std::move(prefix), std::move(region)};
}

TEST_F(LocationsTest, EntriesAreReadAndNormalised) {
  struct Case {
    ManualLocationInput input;
    std::string bucket;
    std::string prefix;
  } cases[] = {
      {entry("s3://my-bucket/a/b"), "my-bucket", "a/b/"},
      {entry("  arn:aws:s3:::my-bucket  ", "logs"), "my-bucket", "logs/"},
      {entry("my-bucket/", "photos/"), "my-bucket", "photos/"},
      {entry("my-bucket", "/"), "my-bucket", ""},
      {entry("my-bucket", "///"), "my-bucket", ""},
      {entry("my-bucket", "a"), "my-bucket", "a/"},
      {entry("my-bucket", "a//b/"), "my-bucket", "a//b/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.bucket + " | " + c.input.prefix);
    auto out = set("acct-aws", {c.input});
    ASSERT_TRUE(out) << core_error_display(out.error());
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].bucket, c.bucket);
    EXPECT_EQ((*out)[0].prefix, c.prefix);
    // No id was given, so a new one is generated for the entry.
    EXPECT_EQ((*out)[0].location_id.size(), 36u);
  }
}

// One bad entry refuses the whole list. A valid list is saved first so that the file has content
// which a wrongly accepted case would change.
TEST_F(LocationsTest, RefusalsNameTheEntryAndChangeNothing) {
  ASSERT_TRUE(set("acct-aws", {entry("kept")}));
  const std::string before = read_store_file(accounts_path(), 1 << 26).value();
  const std::string kUuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  struct Case {
    std::string account;
    std::vector<ManualLocationInput> inputs;
    CoreError error;
  };
  const std::vector<Case> cases = {
      {"acct-nope", {}, CoreError::unknown_account_context("acct-nope", "That account is not configured. Reload the account list.")},
      {"acct-aws", std::vector<ManualLocationInput>(101, entry("b1")),
       CoreError::invalid_input("locations", "An account can hold at most 100 locations.")},
      {"acct-aws", {entry("   ")}, CoreError::invalid_input("locations[0].bucket", "Enter the name of a bucket.")},
      {"acct-aws", {entry("ok-bucket"), entry("192.168.1.1")},
       CoreError::invalid_input("locations[1].bucket", "An S3 bucket name must not look like an IP address.")},
      {"acct-aws", {entry("My_Bucket")},
       CoreError::invalid_input("locations[0].bucket",
                                "An S3 bucket name may only contain lowercase letters, digits, '.' and '-'.")},
      {"acct-aws", {entry("ab")}, CoreError::invalid_input("locations[0].bucket", "An S3 bucket name is 3 to 63 characters long.")},
      {"acct-aws", {entry("a.-b")},
       CoreError::invalid_input("locations[0].bucket", "An S3 bucket name must not contain '..', '.-' or '-.'.")},
      {"acct-aws", {entry("S3://bucket/x")},
       CoreError::invalid_input("locations[0].bucket",
                                "A bucket name may only contain letters, digits, '.', '-' and '_'.")},
      {"acct-aws", {entry("bucket/path", "prefix")},
       CoreError::invalid_input("locations[0].bucket",
                                "That path already names a prefix. Clear the prefix field, or paste the bucket name on its own.")},
      {"acct-aws", {entry("bucket", "a\x01")},
       CoreError::invalid_input("locations[0].prefix", "A prefix must not contain control characters.")},
      {"acct-aws", {entry("bucket", std::string(1024, 'p'))},
       CoreError::invalid_input("locations[0].prefix", "A prefix must be at most 1024 bytes when UTF-8 encoded.")},
      {"acct-aws", {entry("bucket", "", "US-EAST-1")},
       CoreError::invalid_input("locations[0].region", "That is not a valid AWS region name.")},
      {"acct-aws", {entry("bucket", "a"), entry("bucket", "a/")},
       CoreError::invalid_input("locations[1].bucket", "That bucket and prefix are already in this account's locations.")},
      {"acct-aws", {entry("bucket", "", std::nullopt, std::string("loc-1"))},
       CoreError::invalid_input("locations[0].locationId",
                                "That is not a location id this app issued. Send null for a new location.")},
      {"acct-aws", {entry("bucket", "a", std::nullopt, kUuid), entry("bucket", "b", std::nullopt, kUuid)},
       CoreError::invalid_input("locations[1].locationId", "Two locations cannot share an id.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core_error_display(c.error));
    auto out = set(c.account, c.inputs);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
  }
  // One comparison after the loop covers all the cases, because a save in any of them would have
  // replaced the "kept" entry.
  EXPECT_EQ(read_store_file(accounts_path(), 1 << 26).value(), before);
}

// An id may be written plain, in braces, as a URN or without hyphens, and the first one comes back
// with its capitals unchanged. These are four spellings of one UUID in the same list, and they do
// not clash: ids are compared as written.
TEST_F(LocationsTest, IdsRegionsAndCustomEndpointNames) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  auto out = set("acct-aws", {entry("b-one", "", "", upper), entry("b-two", "", "eu-west-1", "{" + upper + "}"),
                              entry("b-three", "", std::nullopt, "urn:uuid:" + upper),
                              entry("b-four", "", std::nullopt, "0f8fad5bd9cb469fa16570867728950e")});
  ASSERT_TRUE(out) << core_error_display(out.error());
  EXPECT_EQ((*out)[0].location_id, upper);
  // An empty region is read as no region.
  EXPECT_EQ((*out)[0].region, std::nullopt);
  EXPECT_EQ((*out)[1].region, "eu-west-1");

  // With a custom endpoint only the general bucket rule applies.
  auto custom = set("acct-custom", {entry("My_Bucket"), entry("10.0.0.1")});
  ASSERT_TRUE(custom) << core_error_display(custom.error());

  auto stored = accounts_from_file_read(read_store_file(accounts_path(), 1 << 26));
  ASSERT_TRUE(stored);
  // Index 0 is the AWS account and 1 the custom one, following the install order. Comparing whole
  // entries also shows that generated ids are saved and not made anew on reading.
  EXPECT_EQ((*stored)[0].locations, *out);
  EXPECT_EQ((*stored)[1].locations, *custom);

  auto cleared = set("acct-aws", {});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->empty());
}

// Unlike a failed add, a failed save is not undone here: the caller gets the error, yet the
// manager goes on using the new list.
TEST_F(LocationsTest, AFailedSaveKeepsTheNewListInMemory) {
  ops_->fail("write");
  auto out = set("acct-aws", {entry("bucket")});
  ops_->fail("");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), CoreError::internal("The account list could not be saved."));
  auto locations = run(m_->manual_locations());
  // Two accounts are installed but one is returned, so accounts without locations are left out.
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations[0].second[0].bucket, "bucket");
}

// The rule is four groups of one to three digits, each at most 255. Leading zeros are fine within
// three digits, so "001" passes while "0004" fails for its length, and an empty group fails too.
TEST(LocationsIpv4, LooksLikeIpv4) {
  EXPECT_TRUE(looks_like_ipv4("192.168.001.1"));
  EXPECT_TRUE(looks_like_ipv4("0.0.0.0"));
  EXPECT_FALSE(looks_like_ipv4("1.2.3.256"));
  EXPECT_FALSE(looks_like_ipv4("1.2.3"));
  EXPECT_FALSE(looks_like_ipv4("1.2.3.4.5"));
  EXPECT_FALSE(looks_like_ipv4("1..3.4"));
  EXPECT_FALSE(looks_like_ipv4("1.2.3.0004"));
}

}  // namespace
}  // namespace qv::accounts
