// Connecting accounts with a real AccountManager against the fake S3 + STS stack.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "connect_support.h"
#include "core/accounts/connect/connect.h"
#include "core/accounts/connect/pin.h"

namespace qv::accounts::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AccountConnectTest : public ConnectTest {
 protected:
  std::expected<AccountView, CoreError> connect(const std::shared_ptr<AccountManager>& m, const std::string& id) {
    return run(connect_account_context(m, id));
  }
};

TEST_F(AccountConnectTest, ConnectsAndPinsTheConfirmedAccount) {
  auto m = manager();
  install(m, {access_key_account("acct-a")});
  store_->put("acct-a", key_pair(kKeyA, kSecretA));
  const auto before = m->resolve_account_context("acct-a");
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), CoreErrorKind::ExpiredToken);

  auto view = connect(m, "acct-a");
  ASSERT_TRUE(view) << core_error_display(view.error());
  EXPECT_EQ(view->status, AccountStatus::Connected);
  EXPECT_EQ(view->account_id, kAccountA);
  EXPECT_EQ(view->principal_arn, "arn:aws:iam::111122223333:user/alice");
  EXPECT_EQ(view->credentials_expire_at, std::nullopt);  // static keys do not expire
  ASSERT_TRUE(view->last_connected_at);

  // Unconfirmed before: the pinned provider asked STS nothing, connect asked once.
  EXPECT_EQ(sts_calls("GetCallerIdentity"), 1u);
  auto connection = m->resolve_account_context("acct-a");
  ASSERT_TRUE(connection) << core_error_display(connection.error());
  ASSERT_TRUE(connection->provider);
  EXPECT_EQ(pinned_account_id(connection->pin), kAccountA);
  const std::string file = read_file(data_dir_ / "accounts.json");
  EXPECT_NE(file.find("\"confirmedAccountId\": \"111122223333\""), std::string::npos) << file;

  // Every connect runs the whole check again and takes a new provider and generation.
  auto again = connect(m, "acct-a");
  ASSERT_TRUE(again);
  auto reconnected = m->resolve_account_context("acct-a");
  ASSERT_TRUE(reconnected);
  EXPECT_NE(reconnected->generation, connection->generation);
  EXPECT_NE(reconnected->provider->partition(), connection->provider->partition());
}

TEST_F(AccountConnectTest, FailuresSetTheStatusByKind) {
  aws::test::control_call("POST", sts_url() + "/__fake/keys",
                          R"({"access_key": "ASIAEXPIREDEXPIRED00", "secret_key": "s", "account": "111122223333",)"
                          R"( "session_token": "old", "expires": 1})");
  struct Case {
    const char* id;
    std::optional<SecretBlob> blob;
    CoreErrorKind kind;
    AccountStatus status;
  } cases[] = {
      {"acct-wrong-secret", key_pair(kKeyA, "not-the-secret"), CoreErrorKind::SignatureDoesNotMatch,
       AccountStatus::Error},
      {"acct-unknown-key", key_pair("AKIAUNKNOWNUNKNOWN00", "x"), CoreErrorKind::InvalidToken, AccountStatus::Error},
      {"acct-expired", key_pair("ASIAEXPIREDEXPIRED00", "s", "old"), CoreErrorKind::ExpiredToken,
       AccountStatus::Expired},
      {"acct-no-secret", std::nullopt, CoreErrorKind::InvalidToken, AccountStatus::Error},
  };
  auto m = manager();
  std::vector<AccountDef> defs;
  for (const Case& c : cases) defs.push_back(access_key_account(c.id));
  install(m, defs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.blob) store_->put(c.id, *c.blob);
    auto view = connect(m, c.id);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().kind(), c.kind) << core_error_display(view.error());
    EXPECT_EQ(status_of(m, c.id), c.status);
    EXPECT_EQ(m->resolve_account_context(c.id).error().kind(), CoreErrorKind::ExpiredToken);
  }
  EXPECT_EQ(connect(m, "acct-no-secret").error().message(),
            "The stored access key for this account is missing. Re-enter it.");
  // The credential store's own failure is passed on.
  store_->set_unavailable(true);
  EXPECT_EQ(connect(m, "acct-wrong-secret").error().kind(), CoreErrorKind::CredentialStoreUnavailable);
}

TEST_F(AccountConnectTest, FailedConnectAfterSuccessKeepsIdentityButDropsProvider) {
  auto m = manager();
  install(m, {access_key_account("acct-a")});
  store_->put("acct-a", key_pair(kKeyA, kSecretA));
  auto first = connect(m, "acct-a");
  ASSERT_TRUE(first);
  store_->put("acct-a", key_pair(kKeyA, "rotated-wrongly"));
  ASSERT_FALSE(connect(m, "acct-a"));
  auto views = run([](std::shared_ptr<AccountManager> m) -> boost::asio::awaitable<AccountView> {
    auto guard = co_await m->registry_lock().read();
    co_return build_account_view(m->registry().contexts.at("acct-a"));
  }(m));
  EXPECT_EQ(views.status, AccountStatus::Error);
  EXPECT_EQ(views.principal_arn, first->principal_arn);
  EXPECT_EQ(views.last_connected_at, first->last_connected_at);
  EXPECT_EQ(views.credentials_expire_at, std::nullopt);
}

TEST_F(AccountConnectTest, AnotherAccountDisablesTheAccountUntilRemoved) {
  auto m = manager();
  install(m, {access_key_account("acct-a", std::string(kAccountA))});
  store_->put("acct-a", key_pair(kKeyB, kSecretB));  // keys of another AWS account

  auto first = connect(m, "acct-a");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), account_mismatch_error(kAccountA, kAccountB));
  EXPECT_EQ(status_of(m, "acct-a"), AccountStatus::Error);

  clear_logs();
  auto second = connect(m, "acct-a");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            CoreError::account_mismatch(kAccountA, "",
                                        "This account resolved to a different AWS account and was disabled. Remove "
                                        "it and add it again if that change was intended."));
  EXPECT_EQ(sts_calls(), 0u);
  EXPECT_EQ(status_of(m, "acct-a"), AccountStatus::Error);
  EXPECT_EQ(m->resolve_account_context("acct-a").error().kind(), CoreErrorKind::AccountMismatch);
}

TEST_F(AccountConnectTest, UnknownAccount) {
  auto m = manager();
  auto view = connect(m, "acct-missing");
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), CoreError::unknown_account_context(
                              "acct-missing", "That account is not configured. Reload the account list."));
}

TEST_F(AccountConnectTest, CustomEndpointIsCheckedByListingBuckets) {
  auto m = manager(/*with_sts=*/false);
  AccountDef def = access_key_account("acct-minio", std::string(kAccountA));
  def.endpoint = EndpointConfig{s3_url(), true};
  install(m, {def});
  store_->put("acct-minio", key_pair(kKeyA, kSecretA));

  // Refusing to list buckets still proves the signature was accepted.
  aws::test::control_call("POST", s3_url() + "/__fake/faults",
                          R"({"operation": "ListBuckets", "action": "error", "status": 403, "code": "AccessDenied"})");
  auto view = connect(m, "acct-minio");
  ASSERT_TRUE(view) << core_error_display(view.error());
  EXPECT_EQ(view->status, AccountStatus::Connected);
  EXPECT_EQ(view->account_id, std::nullopt);  // the stored id could not be confirmed
  EXPECT_EQ(view->principal_arn, std::nullopt);
  EXPECT_EQ(requests(s3_url(), "ListBuckets").size(), 1u);
  EXPECT_EQ(sts_calls(), 0u);
  EXPECT_EQ(read_file(data_dir_ / "accounts.json").find("confirmedAccountId"), std::string::npos);

  aws::test::control_call(
      "POST", s3_url() + "/__fake/faults",
      R"({"operation": "ListBuckets", "action": "error", "status": 403, "code": "InvalidAccessKeyId"})");
  auto refused = connect(m, "acct-minio");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreErrorKind::InvalidToken);
  EXPECT_EQ(status_of(m, "acct-minio"), AccountStatus::Error);
}

}  // namespace
}  // namespace qv::accounts::test
