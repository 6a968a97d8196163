/*
 * Drives add_account through a real account manager and compares the places where an account can
 * leave a trace: the returned view, the manager's list, the accounts file and the secret store.
 * Failures are injected through ops_ (file steps) and store_ (secrets) before the call, so each
 * test can check what the add puts in place and what it takes back. views() asks the manager while
 * stored() reads the file again, which lets a test tell an account that was saved from one that is
 * only held in memory.
 */
#include "core/accounts/edit/add_account.h"

#include <gtest/gtest.h>

#include "core/accounts/registry/account_view_list.h"
#include "core/accounts/registry/accounts_file.h"
#include "core/store/file_io.h"
#include "tests/unit/core/accounts/registry/registry_fixture.h"

namespace qv::accounts {
namespace {

using test::RegistryTest;

constexpr const char* kKeyId = "AKIAEXAMPLE00000";
constexpr const char* kSecret = "wJiejBTlvKCXP/J8GAMUQ";

// The request is valid but untidy on purpose: the key ID has leading spaces, the session token is
// blank and the endpoint ends in a slash. Tests expect the key ID trimmed, the token dropped and
// the slash removed.
AccessKeyRequest access_key_request(std::string display_name = "Work") {
  AccessKeyRequest q;
  q.display_name = std::move(display_name);
  q.credentials.access_key_id = std::string("  ") + kKeyId;
  q.credentials.secret_access_key = kSecret;
  q.credentials.session_token = "   ";
  q.region = "eu-west-1";
  // The custom endpoint also selects the looser key ID rule. A test that wants the AWS rule has to
  // reset it.
  q.endpoint = EndpointConfig{"http://localhost:9000/", true};
  return q;
}

class AddAccountTest : public RegistryTest {
 protected:
  std::vector<AccountView> views(const std::shared_ptr<AccountManager>& m) { return run(list_account_views(m)); }
  // A file that cannot be read counts as no accounts, which is the normal state before a first
  // save. A file that is read but does not parse fails the test and then also gives an empty list.
  std::vector<AccountDef> stored() {
    auto text = read_store_file(accounts_path(), 1 << 26);
    if (!text) return {};
    auto loaded = accounts_from_file_read(*text);
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : std::vector<AccountDef>{};
  }
};

TEST_F(AddAccountTest, AccessKeyAccountIsStoredWithItsSecretInTheStoreOnly) {
  auto m = manager();
  auto view = run(add_account(m, access_key_request()));
  ASSERT_TRUE(view) << core_error_display(view.error());
  EXPECT_TRUE(view->account_context_id.starts_with("acct-"));
  // 5 counts the "acct-" checked above, 36 the generated part behind it.
  EXPECT_EQ(view->account_context_id.size(), 5u + 36u);
  EXPECT_EQ(view->status, AccountStatus::Disconnected);
  EXPECT_EQ(view->endpoint, (EndpointConfig{"http://localhost:9000", true}));
  EXPECT_FALSE(view->session_only);

  auto secret = store_->entry(view->account_context_id);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->access_key_id, kKeyId);
  EXPECT_EQ(secret->secret_access_key, kSecret);
  EXPECT_FALSE(secret->session_token);  // only spaces: no token

  ASSERT_EQ(stored().size(), 1u);
  const std::string file = read_store_file(accounts_path(), 1 << 26).value();
  // The raw text is searched rather than the parsed definitions, so the secret would be found
  // under whatever key it had been written. The key ID is kept out of the file as well.
  EXPECT_EQ(file.find(kSecret), std::string::npos);
  EXPECT_EQ(file.find(kKeyId), std::string::npos);

  // Two identical requests are two accounts.
  auto second = run(add_account(m, access_key_request()));
  ASSERT_TRUE(second);
  EXPECT_NE(second->account_context_id, view->account_context_id);
  ASSERT_EQ(views(m).size(), 2u);
  // The list keeps the order of adding, so the newer account is at index 1.
  EXPECT_EQ(views(m)[1].account_context_id, second->account_context_id);
}

// "minioadmin" has 10 characters: enough for the custom endpoint rule, which starts at 3, and too
// few for the AWS rule, which starts at 16. The same request is sent twice and only the endpoint
// changes, so the endpoint alone decides the result.
TEST_F(AddAccountTest, KeyIdsOfS3CompatibleServicesNeedACustomEndpoint) {
  auto m = manager();
  AccessKeyRequest minio = access_key_request();
  minio.credentials.access_key_id = "minioadmin";
  auto view = run(add_account(m, minio));
  ASSERT_TRUE(view) << core_error_display(view.error());
  ASSERT_TRUE(store_->entry(view->account_context_id));
  EXPECT_EQ(store_->entry(view->account_context_id)->access_key_id, "minioadmin");

  minio.endpoint.reset();
  auto refused = run(add_account(m, minio));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid_input("credentials.accessKeyId", "An access key ID is 16 to 128 letters and digits."));
  EXPECT_EQ(views(m).size(), 1u);
}

// An account is saved first so that there is a file and a list entry which the failed add could
// damage. Afterwards both must be as they were.
TEST_F(AddAccountTest, AFailedSaveLeavesNothingBehind) {
  auto m = manager();
  ASSERT_TRUE(run(add_account(m, EnvironmentRequest{"existing", std::nullopt})));
  const std::string before = read_store_file(accounts_path(), 1 << 26).value();
  // Failing the rename, not an earlier step, also shows that the work done before the rename does
  // not touch the accounts file itself.
  ops_->fail("rename");
  auto view = run(add_account(m, access_key_request()));
  ops_->fail("");
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), CoreError::internal("The account list could not be saved."));
  ASSERT_EQ(views(m).size(), 1u);
  EXPECT_EQ(views(m)[0].display_name, "existing");
  EXPECT_EQ(store_->size(), 0u);
  // An empty store would also be seen if no secret had ever been put there. The recorded removal
  // shows that the undo asked for the deletion.
  EXPECT_EQ(store_->removed().size(), 1u);
  EXPECT_EQ(read_store_file(accounts_path(), 1 << 26).value(), before);
  // The failed add returns no view, so the removal record is the only source of the id it had
  // used. That id must no longer resolve.
  auto resolved = m->resolve_account_context(store_->removed()[0]);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), CoreErrorKind::UnknownAccountContext);
}

TEST_F(AddAccountTest, AFailedSaveDeletesTheSecretOnlyAfterSavingTheListAgain) {
  auto m = manager();
  std::vector<std::size_t> secrets_at_write;
  // The hook samples the number of stored secrets before each write, which turns the order of
  // saving and deleting into data. An undo that deleted the secret before its save would give {1,
  // 0}.
  ops_->before_write = [&] { secrets_at_write.push_back(store_->size()); };
  ops_->fail("rename");
  auto view = run(add_account(m, access_key_request()));
  ops_->fail("");
  // The hook holds a reference to a local vector, so it is taken off before that vector goes out
  // of scope.
  ops_->before_write = nullptr;
  ASSERT_FALSE(view);
  // The add's own save and the undo's save both ran while the secret was still stored.
  EXPECT_EQ(secrets_at_write, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(store_->size(), 0u);
}

// Here the store keeps the secret but the caller never learns that the put succeeded. The add must
// therefore treat a lost put as one that may have worked, and remove the entry under the new id.
TEST_F(AddAccountTest, APutWhoseTaskIsLostIsTakenOutAgain) {
  auto m = manager();
  store_->lose_put_task = true;
  auto view = run(add_account(m, access_key_request()));
  store_->lose_put_task = false;
  ASSERT_FALSE(view);
  EXPECT_EQ(store_->size(), 0u) << "the secret stored by the lost task must not stay behind";
  EXPECT_EQ(store_->removed().size(), 1u);
  EXPECT_TRUE(views(m).empty());
}

TEST_F(AddAccountTest, AnUnavailableStoreKeepsTheSecretForTheSessionOnly) {
  auto m = manager();
  // Both errors mean that nothing was stored, and both lead to the same fallback. The manager is
  // shared by the two rounds, which is why two accounts are expected after the loop.
  for (SecretStoreError error : {SecretStoreError::Unavailable, SecretStoreError::Rejected}) {
    store_->put_error = error;
    auto view = run(add_account(m, access_key_request()));
    ASSERT_TRUE(view) << core_error_display(view.error());
    EXPECT_TRUE(view->session_only);
    // The manager and the id are taken by value so that they live in the coroutine's frame across
    // its suspensions. The registry is read under its read lock.
    auto read = [](std::shared_ptr<AccountManager> m, std::string id) -> boost::asio::awaitable<bool> {
      auto guard = co_await m->registry_lock().read();
      const auto& context = m->registry().contexts.at(id);
      co_return context.session_secret && context.session_secret->secret_access_key == kSecret;
    };
    EXPECT_TRUE(run(read(m, view->account_context_id)));
  }
  EXPECT_EQ(views(m).size(), 2u);
  EXPECT_TRUE(stored().empty());  // session-only accounts are never saved

  // Undecodable is not a reason to fall back: the add is refused and the list stays at two
  // accounts.
  store_->put_error = SecretStoreError::Undecodable;
  auto refused = run(add_account(m, access_key_request()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid_token("The stored credential for this account could not be read. Re-enter it."));
  EXPECT_EQ(views(m).size(), 2u);
}

// Each of the first three requests has more than one fault, so the error that comes back tells
// which check ran first. The order differs by source: an access key account checks the key ID
// before the name, an SSO account the name before the start URL, and a role its source account
// before its name and ARN.
TEST_F(AddAccountTest, ChecksRunInTheSourcesOrder) {
  auto m = manager();
  AccessKeyRequest both_bad = access_key_request("");
  both_bad.credentials.access_key_id = "short";
  both_bad.endpoint.reset();  // AWS's rule, which refuses it
  auto refused = run(add_account(m, std::move(both_bad)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid_input("credentials.accessKeyId", "An access key ID is 16 to 128 letters and digits."));

  SsoRequest sso{"", "not a url", "us-east-1", "123456789012", "Admin", std::nullopt};
  refused = run(add_account(m, sso));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid_input("displayName", "Enter a name for this account."));

  AssumeRoleRequest role;
  role.display_name = "";
  role.source_account_context_id = "acct-missing";
  role.role_arn = "bad";
  refused = run(add_account(m, role));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::unknown_account_context(
                                 "acct-missing", "That account is not configured. Reload the account list."));

  // Nothing is wrong with the fields of this request. It is refused because profile reading is
  // turned off in the session, and the error is attached to the profile name.
  ProfileRequest profile{"P", "dev", std::nullopt, std::nullopt};
  refused = run(add_account(m, profile));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid_input("profileName", "Reading AWS profiles is disabled in this session."));

  EXPECT_TRUE(views(m).empty());
  // The file must not exist at all: a refused request does not even save an unchanged list.
  EXPECT_FALSE(std::filesystem::exists(accounts_path()));
  EXPECT_EQ(store_->size(), 0u);
}

TEST_F(AddAccountTest, AssumeRoleDefaultsAndExternalId) {
  auto m = manager();
  auto source = run(add_account(m, access_key_request()));
  ASSERT_TRUE(source);
  // Session name and duration are left unset, so the stored definition shows the defaults,
  // "quorvane" and 3600 seconds.
  AssumeRoleRequest role;
  role.display_name = "Role";
  role.source_account_context_id = source->account_context_id;
  role.role_arn = "arn:aws:iam::123456789012:role/Admin";
  auto plain = run(add_account(m, role));
  ASSERT_TRUE(plain) << core_error_display(plain.error());
  role.external_id = "ext_1234";
  role.source_account_context_id = plain->account_context_id;  // a role may use another role
  auto with_id = run(add_account(m, role));
  ASSERT_TRUE(with_id) << core_error_display(with_id.error());

  const auto defs = stored();
  ASSERT_EQ(defs.size(), 3u);
  // Definitions are saved in the order of adding: index 0 is the access key account, 1 the plain
  // role, 2 the role with an external ID.
  const auto& first = std::get<AssumeRoleSource>(defs[1].source);
  EXPECT_EQ(first.role_session_name, "quorvane");
  EXPECT_EQ(first.duration_seconds, 3600u);
  EXPECT_FALSE(first.has_external_id);
  EXPECT_FALSE(store_->entry(plain->account_context_id));
  EXPECT_TRUE(std::get<AssumeRoleSource>(defs[2].source).has_external_id);
  // The external ID itself goes to the secret store and the file only records that there is one. A
  // role without it gets no store entry, as the check on the plain role shows.
  EXPECT_EQ(store_->entry(with_id->account_context_id)->external_id, "ext_1234");
}

}  // namespace
}  // namespace qv::accounts
