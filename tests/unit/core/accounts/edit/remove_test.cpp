/*
 * Checks what remove_account_context takes away and what it leaves when a step fails. The result
 * has two levels: the outer one says whether the removal succeeded, the inner optional carries a
 * warning if the credential could not be deleted. The list is saved before secrets are deleted, so
 * a failed save leaves the secret in place, while a failed deletion still leaves the account
 * removed. SSO accounts share one stored session per start URL, which has to last until the last
 * of them is gone.
 */
#include "core/accounts/edit/remove.h"

#include <gtest/gtest.h>

#include "core/accounts/registry/account_view_list.h"
#include "core/accounts/registry/accounts_file.h"
#include "core/accounts/sso/sso_sessions.h"
#include "core/store/file_io.h"
#include "tests/unit/core/accounts/registry/registry_fixture.h"

namespace qv::accounts {
namespace {

using test::RegistryTest;

// The display name repeats the id, since these tests look accounts up by id alone.
AccountDef def(std::string id, SourceDef source) {
  AccountDef d;
  d.id = std::move(id);
  d.display_name = d.id;
  d.source = std::move(source);
  return d;
}

SecretBlob keys() {
  SecretBlob blob;
  blob.access_key_id = "AKIAEXAMPLE00000";
  blob.secret_access_key = "secret";
  return blob;
}

class RemoveTest : public RegistryTest {
 protected:
  // The accounts are linked on purpose: the role uses acct-keys as its source, and both SSO
  // accounts have the same start URL.
  void SetUp() override {
    m_ = manager();
    run(m_->install_loaded_accounts({
        def("acct-keys", AccessKeySource{}),
        def("acct-env", EnvironmentSource{}),
        def("acct-role", AssumeRoleSource{"acct-keys", "arn:aws:iam::1:role/r", "quorvane", 3600, false, std::nullopt}),
        def("acct-sso-1", SsoSource{"https://a.awsapps.com/start", "us-east-1", "123456789012", "Admin"}),
        def("acct-sso-2", SsoSource{"https://a.awsapps.com/start", "us-east-1", "123456789012", "Read"}),
    }));
    store_->seed("acct-keys", keys());
    SecretBlob session;
    session.sso_refresh_token = "refresh";
    // The session is stored under a key made from the start URL, not under an account id, so one
    // entry serves both SSO accounts.
    store_->seed(sso_session_key("https://a.awsapps.com/start"), session);
  }

  std::vector<std::string> listed() {
    std::vector<std::string> ids;
    for (const AccountView& view : run(list_account_views(m_))) ids.push_back(view.account_context_id);
    return ids;
  }

  std::shared_ptr<AccountManager> m_;
};

TEST_F(RemoveTest, RemovesTheAccountAndItsSecret) {
  auto removed = run(remove_account_context(m_, "acct-keys"));
  ASSERT_TRUE(removed);
  // The removal succeeded and the inner optional is empty: there is no warning to show.
  EXPECT_FALSE(*removed);
  EXPECT_FALSE(store_->entry("acct-keys"));
  // The role stays listed although its source account has just been removed; removal does not
  // cascade.
  EXPECT_EQ(listed(), (std::vector<std::string>{"acct-env", "acct-role", "acct-sso-1", "acct-sso-2"}));
  auto stored = accounts_from_file_read(read_store_file(accounts_path(), 1 << 26));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 4u);
  EXPECT_EQ(m_->resolve_account_context("acct-keys").error().kind(), CoreErrorKind::UnknownAccountContext);
  EXPECT_EQ(remove_account_response(*removed), R"({"cleanupWarning":null})");

  // No store call for sources without an entry of their own.
  run(remove_account_context(m_, "acct-env"));
  run(remove_account_context(m_, "acct-role"));
  EXPECT_EQ(store_->removed(), (std::vector<std::string>{"acct-keys"}));

  // Removing an account twice is an error, not a silent success.
  auto again = run(remove_account_context(m_, "acct-keys"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CoreError::unknown_account_context(
                               "acct-keys", "That account is not configured. Reload the account list."));
}

// A store failure does not bring the account back. It turns into a text for the user that says the
// credential is still on the computer.
TEST_F(RemoveTest, AStoreThatWillNotDeleteGivesACleanupWarning) {
  store_->remove_error = SecretStoreError::Unavailable;
  auto removed = run(remove_account_context(m_, "acct-keys"));
  ASSERT_TRUE(removed);
  ASSERT_TRUE(*removed);
  EXPECT_EQ(**removed,
            "The account was removed from Quorvane. No OS credential store is available, so the credential stored on "
            "this computer could not be deleted. It is still there. Quorvane will not use it again; to delete it, use "
            "your operating system's credential manager.");
  EXPECT_EQ(listed().size(), 4u);
}

TEST_F(RemoveTest, TheSsoSessionGoesWithTheLastAccountOfItsStartUrl) {
  const std::string key = sso_session_key("https://a.awsapps.com/start");
  EXPECT_EQ(key.size(), 36u);
  // One fixed time is used for the expiry and for both lookups. The token is valid for an hour
  // from it, so its absence at the end can only come from the sign-out, not from expiry.
  const auto now = std::chrono::system_clock::now();
  SsoToken token;
  token.access_token = "access";
  token.expires_at = now + std::chrono::hours(1);
  remember_sso_token(*m_->sso_sessions(), "https://a.awsapps.com/start", token);
  ASSERT_TRUE(run(remove_account_context(m_, "acct-sso-1")));
  // acct-sso-2 still uses this start URL, so the stored session and the token in memory must both
  // survive.
  EXPECT_TRUE(store_->entry(key));
  EXPECT_TRUE(m_->sso_sessions()->fresh_token("https://a.awsapps.com/start", now));
  ASSERT_TRUE(run(remove_account_context(m_, "acct-sso-2")));
  EXPECT_FALSE(store_->entry(key));
  EXPECT_FALSE(m_->sso_sessions()->fresh_token("https://a.awsapps.com/start", now)) << "signed out in memory too";
  // The start URL is used as written: a trailing slash or a capital letter gives a different key,
  // and so a separate session.
  EXPECT_NE(sso_session_key("https://a.awsapps.com/start/"), key);
  EXPECT_NE(sso_session_key("https://A.awsapps.com/start"), key);
}

TEST_F(RemoveTest, AFailedSaveKeepsTheSecretAndTheFile) {
  // value_or lets the comparison work even if no file has been written yet.
  const std::string before = read_store_file(accounts_path(), 1 << 26).value_or("");
  ops_->fail("write");
  auto removed = run(remove_account_context(m_, "acct-keys"));
  ops_->fail("");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), CoreError::internal("The account list could not be saved."));
  EXPECT_TRUE(store_->entry("acct-keys"));
  // Five accounts were installed, so the account has left the list in memory although the call
  // reports an error. Only the file and the secret are unchanged.
  EXPECT_EQ(listed().size(), 4u);
  EXPECT_EQ(read_store_file(accounts_path(), 1 << 26).value_or(""), before);
}

}  // namespace
}  // namespace qv::accounts
