#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.h"
#include "core/accounts/secrets/credential_store_read.h"
#include "core/accounts/secrets/os_keychain.h"
#include "keyring_peek.h"

namespace qv::accounts {
namespace {

using testing::find_items;

SecretBlob keys(std::string id, std::string secret, std::optional<std::string> token = std::nullopt) {
  SecretBlob b;
  b.access_key_id = std::move(id);
  b.secret_access_key = std::move(secret);
  b.session_token = std::move(token);
  return b;
}

class OsKeychainTest : public ::testing::Test {
 protected:
  std::string key(const char* name) const {
    return std::string("acct-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name;
  }
  std::optional<SecretBlob> get_ok(std::string_view k) {
    auto got = keychain_.get(k);
    EXPECT_TRUE(got) << k;
    return got ? std::move(*got) : std::nullopt;
  }

  OsKeychain keychain_;
};

TEST_F(OsKeychainTest, BuildsWithoutTheBusAndOpensOnFirstUse) {
  EXPECT_EQ(keychain_.debug_form(), R"(OsKeychain { service: "Quorvane", store: none })");
  EXPECT_EQ(keychain_.kind(), "linux-secret-service");
  ASSERT_TRUE(keychain_.get(key("never")));
  EXPECT_EQ(keychain_.debug_form(), R"(OsKeychain { service: "Quorvane", store: open })");
}

TEST_F(OsKeychainTest, RoundTripsUnicodeAndLargeValues) {
  const SecretBlob cases[] = {
      keys("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "FwoGZXIvYXdzE"),
      keys("ключ-日本-😀", std::string("\"\\\n\t\x01 é", 9)),
      keys(std::string(64 * 1024, 'k'), std::string(512 * 1024, '\\')),
      SecretBlob{},
  };
  for (const SecretBlob& blob : cases) {
    ASSERT_TRUE(keychain_.put(key("round"), blob));
    EXPECT_EQ(get_ok(key("round")), blob);
  }
}

TEST_F(OsKeychainTest, SecondPutReplacesTheEntry) {
  ASSERT_TRUE(keychain_.put(key("a"), keys("first", "1")));
  ASSERT_TRUE(keychain_.put(key("a"), keys("second", "2")));
  EXPECT_EQ(get_ok(key("a")), keys("second", "2"));
  EXPECT_EQ(find_items("Quorvane", key("a")).size(), 1u);
}

TEST_F(OsKeychainTest, MissingEntries) {
  EXPECT_EQ(get_ok(key("never")), std::nullopt);
  EXPECT_TRUE(keychain_.remove(key("never")));
  ASSERT_TRUE(keychain_.put(key("gone"), keys("a", "b")));
  ASSERT_TRUE(keychain_.remove(key("gone")));
  EXPECT_EQ(get_ok(key("gone")), std::nullopt);
  EXPECT_TRUE(keychain_.remove(key("gone")));
}

TEST_F(OsKeychainTest, KeysAndServicesAreKeptApart) {
  SecretBlob ext;
  ext.external_id = "ext";
  SecretBlob sso;
  sso.sso_refresh_token = "rt";
  sso.sso_client_id = "cid";
  sso.sso_client_secret = "cs";
  const std::string sso_key = "sso:0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(keychain_.put(key("one"), keys("one", "1")));
  ASSERT_TRUE(keychain_.put(key("two"), ext));
  ASSERT_TRUE(keychain_.put(sso_key, sso));
  OsKeychain other("Other");
  ASSERT_TRUE(other.put(key("one"), keys("other", "9")));

  EXPECT_EQ(get_ok(key("one")), keys("one", "1"));
  EXPECT_EQ(get_ok(key("two")), ext);
  EXPECT_EQ(get_ok(sso_key), sso);
  ASSERT_TRUE(keychain_.remove(key("one")));
  EXPECT_EQ(get_ok(key("one")), std::nullopt);
  EXPECT_EQ(get_ok(key("two")), ext);
  auto theirs = other.get(key("one"));
  ASSERT_TRUE(theirs);
  EXPECT_EQ(*theirs, keys("other", "9"));
  ASSERT_TRUE(keychain_.remove(sso_key));
}

TEST_F(OsKeychainTest, ItemCarriesServiceKeyAndLabelAndCompactJson) {
  SecretBlob ext;
  ext.external_id = "ext-1";
  ASSERT_TRUE(keychain_.put(key("item"), ext));
  const auto items = find_items("Quorvane", key("item"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Quorvane: " + key("item"));
  EXPECT_EQ(items[0].attributes.at("service"), "Quorvane");
  EXPECT_EQ(items[0].attributes.at("key"), key("item"));
  EXPECT_EQ(items[0].attributes.at("xdg:schema"), "com.quorvane.Credential");
  EXPECT_EQ(items[0].attributes.size(), 3u);
  EXPECT_EQ(items[0].secret, R"({"externalId":"ext-1"})");

  ASSERT_TRUE(keychain_.put(key("empty"), SecretBlob{}));
  const auto empty = find_items("Quorvane", key("empty"));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].secret, "{}");
}

TEST_F(OsKeychainTest, StoredValuesWrittenElsewhere) {
  struct Case {
    const char* name;
    const char* stored;
    bool decodes;
  };
  const Case cases[] = {
      {"text", "not json", false},
      {"string", R"("AKIA")", false},
      {"number", "42", false},
      {"repeated", R"({"accessKeyId":"a","accessKeyId":"b"})", false},
      {"extra", R"({"accessKeyId":"a","futureField":[1,{"x":null}],"secretAccessKey":null})", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testing::add_raw_item("Quorvane", key(c.name), c.stored)) << c.name;
    auto got = keychain_.get(key(c.name));
    if (c.decodes) {
      ASSERT_TRUE(got) << c.name;
      SecretBlob expected;
      expected.access_key_id = "a";
      EXPECT_EQ(*got, expected) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), SecretStoreError::Undecodable) << c.name;
    }
  }
  // An undecodable entry keeps the store open.
  EXPECT_EQ(keychain_.debug_form(), R"(OsKeychain { service: "Quorvane", store: open })");
}

TEST_F(OsKeychainTest, TwoMatchingItemsAreUndecodable) {
  ASSERT_TRUE(testing::add_raw_item("Quorvane", key("twice"), "{}"));
  ASSERT_TRUE(testing::add_raw_item("Quorvane", key("twice"), "{}"));
  auto got = keychain_.get(key("twice"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), SecretStoreError::Undecodable);
  EXPECT_TRUE(keychain_.remove(key("twice")));
  EXPECT_EQ(get_ok(key("twice")), std::nullopt);
}

TEST_F(OsKeychainTest, ConcurrentCallsShareOneStore) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string k = key("c") + std::to_string(t);
      const SecretBlob blob = keys("id" + std::to_string(t), "s" + std::to_string(t));
      for (int i = 0; i < 5; ++i) {
        if (!keychain_.put(k, blob)) ++failures[t];
        auto got = keychain_.get(k);
        if (!got || *got != blob) ++failures[t];
      }
      if (!keychain_.remove(k)) ++failures[t];
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST_F(OsKeychainTest, ReadSecretFromStoreOnTheBlockingPool) {
  async::Runtime runtime(2, 2);
  auto store = std::make_shared<OsKeychain>();
  ASSERT_TRUE(store->put(key("read"), keys("a", "b")));
  ASSERT_TRUE(testing::add_raw_item("Quorvane", key("bad"), "[]"));

  auto found = runtime.block_on(read_secret_from_store(store, key("read")));
  ASSERT_TRUE(found && *found && **found);
  EXPECT_EQ(***found, keys("a", "b"));
  auto none = runtime.block_on(read_secret_from_store(store, key("never")));
  ASSERT_TRUE(none && *none);
  EXPECT_EQ(**none, std::nullopt);
  auto bad = runtime.block_on(read_secret_from_store(store, key("bad")));
  ASSERT_TRUE(bad && !*bad);
  EXPECT_EQ(bad->error(),
            CoreError::invalid_token("The stored credential for this account could not be read. Re-enter it."));
}

TEST(CredentialStoreRead, TaskThatNeverRunsDidNotComplete) {
  async::Runtime runtime(2, 2);
  runtime.blocking_pool().stop();  // queued work now fails as cancelled
  auto result = runtime.block_on(read_secret_from_store(std::make_shared<OsKeychain>(), "acct-x"));
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), CoreError::internal("The credential store task did not complete."));
}

}  // namespace
}  // namespace qv::accounts
