// Cases that need a process of their own: no session bus at all, and the whole log output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/async/runtime.h"
#include "core/accounts/secrets/credential_store_read.h"
#include "core/accounts/secrets/os_keychain.h"
#include "core/log/log.h"
#include "keyring_peek.h"
#include "self_child.h"

namespace qv::accounts {
namespace {

using testing::in_child;
using testing::run_self;

constexpr const char* kNoBus = "unix:path=/nonexistent/quorvane-test-bus";
constexpr const char* kMarker = "Kx9SecretMarker";

void expect_child_passed(const testing::SelfResult& r) {
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

SecretBlob marked_blob() {
  SecretBlob b;
  b.access_key_id = std::string("AKIA") + kMarker;
  b.secret_access_key = std::string("secret-") + kMarker;
  return b;
}

TEST(OsKeychainNoBus, EveryOperationIsUnavailableAndTheNextCallReopens) {
  const char* real_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(real_bus, nullptr);
  expect_child_passed(run_self("OsKeychainNoBusChild.*",
                               {{"DBUS_SESSION_BUS_ADDRESS", kNoBus}, {"QV_REAL_BUS", real_bus}}));
}

TEST(OsKeychainNoBusChild, Body) {
  if (!in_child()) GTEST_SKIP() << "runs in the child of OsKeychainNoBus";
  OsKeychain keychain;
  const std::string key = "acct-no-bus";
  auto put = keychain.put(key, marked_blob());
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), SecretStoreError::Unavailable);
  auto got = keychain.get(key);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), SecretStoreError::Unavailable);
  auto removed = keychain.remove(key);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), SecretStoreError::Unavailable);
  EXPECT_EQ(keychain.debug_form(), R"(OsKeychain { service: "Quorvane", store: none })");

  auto store = std::make_shared<OsKeychain>();
  async::Runtime runtime(2, 2);
  auto read = runtime.block_on(read_secret_from_store(store, key));
  ASSERT_TRUE(read && !*read);
  EXPECT_EQ(read->error(), CoreError::credential_store_unavailable(
                               "No OS credential store is available, so the credential stored on this computer "
                               "could not be read."));

  // The service appears: the same object now reaches it without a restart.
  setenv("DBUS_SESSION_BUS_ADDRESS", std::getenv("QV_REAL_BUS"), 1);
  ASSERT_TRUE(keychain.put(key, marked_blob()));
  auto back = keychain.get(key);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, marked_blob());
  EXPECT_TRUE(keychain.remove(key));
  auto via_pool = runtime.block_on(read_secret_from_store(store, key));
  ASSERT_TRUE(via_pool && *via_pool);
  EXPECT_EQ(**via_pool, std::nullopt);
}

TEST(OsKeychainLog, StoredJsonNeverReachesTheLog) {
  const auto r = run_self("OsKeychainLogChild.*", {{"QV_LOG", "trace"}, {"G_MESSAGES_DEBUG", "all"}, {"NO_COLOR", "1"}});
  expect_child_passed(r);
  EXPECT_NE(r.output.find("INFO quorvane_core::accounts::manager: child done"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(kMarker), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("secretAccessKey"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("accessKeyId"), std::string::npos) << r.output;
}

TEST(OsKeychainLogChild, Body) {
  if (!in_child()) GTEST_SKIP() << "runs in the child of OsKeychainLog";
  log::init_logging();
  OsKeychain keychain;
  const std::string key = "acct-log";
  ASSERT_TRUE(keychain.put(key, marked_blob()));
  auto back = keychain.get(key);
  ASSERT_TRUE(back && *back);
  // A value that fails to decode must not be echoed either.
  ASSERT_TRUE(testing::add_raw_item("Quorvane", "acct-log-2",
                                    std::string(R"({"secretAccessKey":")") + kMarker + R"(","secretAccessKey":"x"})"));
  auto bad = keychain.get("acct-log-2");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), SecretStoreError::Undecodable);
  EXPECT_TRUE(keychain.remove(key));
  EXPECT_TRUE(keychain.remove("acct-log-2"));
  QV_INFO("quorvane_core::accounts::manager", "child done");
}

}  // namespace
}  // namespace qv::accounts
