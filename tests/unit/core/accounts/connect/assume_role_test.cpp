// Assumed roles: the external id, MFA codes through the account's slot, the identity cache
// shared by the account's clients, and the limit on chains.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "connect_support.h"
#include "core/accounts/connect/connect.h"
#include "core/accounts/connect/mfa_submit.h"
#include "core/accounts/edit/remove.h"
#include "platform/aws/s3/s3_buckets.h"
#include "platform/aws/s3/s3_config.h"

namespace qv::accounts::test {
namespace {

constexpr const char* kMfaRole = "arn:aws:iam::222233334444:role/Mfa";
constexpr const char* kPlainRole = "arn:aws:iam::222233334444:role/Plain";

boost::asio::awaitable<aws::s3::Result<aws::s3::ListBucketsResult>> list_with(aws::AwsClient client) {
  co_return co_await aws::s3::list_buckets(client);
}

class AssumeRoleTest : public ConnectTest {
 protected:
  std::shared_ptr<AccountManager> base_manager(std::vector<AccountDef> roles) {
    auto m = manager();
    roles.insert(roles.begin(), access_key_account("acct-base"));
    install(m, std::move(roles));
    store_->put("acct-base", key_pair(kKeyA, kSecretA));
    return m;
  }
  std::expected<AccountView, CoreError> connect(const std::shared_ptr<AccountManager>& m, const std::string& id) {
    return run(connect_account_context(m, id));
  }
  std::expected<AccountView, CoreError> submit(const std::shared_ptr<AccountManager>& m, const std::string& id,
                                               std::string code) {
    return run(submit_mfa_code(m, SubmitMfaRequest(id, std::move(code))));
  }
  void add_mfa_codes(std::initializer_list<const char*> codes) {
    std::string list;
    for (const char* c : codes) list += std::string(list.empty() ? "" : ",") + "\"" + c + "\"";
    aws::test::control_call("POST", sts_url() + "/__fake/sts/mfa",
                            std::string(R"({"serial": ")") + kMfaSerial + R"(", "codes": [)" + list + "]}");
  }
};

TEST_F(AssumeRoleTest, SendsTheStoredExternalId) {
  auto m = base_manager({assume_role_account("acct-role", "acct-base", kRoleArn, std::nullopt, true)});
  SecretBlob external;
  external.external_id = "ext-1234";
  store_->put("acct-role", external);

  auto view = connect(m, "acct-role");
  ASSERT_TRUE(view) << core_error_display(view.error());
  EXPECT_EQ(view->account_id, kRoleAccount);
  EXPECT_EQ(view->principal_arn, "arn:aws:sts::222233334444:assumed-role/Admin/quorvane-test");
  EXPECT_TRUE(view->credentials_expire_at);
  auto calls = requests(sts_url(), "AssumeRole");
  ASSERT_EQ(calls.size(), 1u);
  const json::Value& params = calls[0]["params"];
  EXPECT_EQ(params.value("ExternalId", ""), "ext-1234");
  EXPECT_EQ(params.value("RoleSessionName", ""), "quorvane-test");
  EXPECT_EQ(params.value("DurationSeconds", ""), "3600");
  EXPECT_FALSE(params.contains("SerialNumber"));
  EXPECT_EQ(calls[0].value("access_key", ""), kKeyA);

  // A duration beyond a signed 32-bit number is sent as the default.
  auto long_role = assume_role_account("acct-long", "acct-base", kPlainRole);
  std::get<AssumeRoleSource>(long_role.source).duration_seconds = 4294967295u;
  install(m, {long_role});
  ASSERT_TRUE(connect(m, "acct-long"));
  EXPECT_EQ(requests(sts_url(), "AssumeRole").back()["params"].value("DurationSeconds", ""), "3600");
  EXPECT_FALSE(requests(sts_url(), "AssumeRole").back()["params"].contains("ExternalId"));

  store_->remove("acct-role");
  auto missing = connect(m, "acct-role");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            CoreError::invalid_token("The stored external ID for this account is missing. Add the account again."));
}

TEST_F(AssumeRoleTest, AnAnswerWithoutCredentialsIsRefused) {
  const std::string empty_role = "arn:aws:iam::222233334444:role/Empty";
  aws::test::control_call("POST", sts_url() + "/__fake/sts/roles",
                          R"({"arn": ")" + empty_role + R"(", "no_credentials": true})");
  auto m = base_manager({assume_role_account("acct-empty", "acct-base", empty_role)});
  auto view = connect(m, "acct-empty");
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), CoreError::internal("The security token service returned no credentials for this role."));
  EXPECT_EQ(status_of(m, "acct-empty"), AccountStatus::Error);
}

TEST_F(AssumeRoleTest, AnAnswerWithAnUnreadableExpiryIsRefused) {
  for (const char* expiration : {"", "soon", "2026-12-15T09:00:00", "2026-12-15T09:00:00Zjunk", "2026-13-15T09:00:00Z",
                                 "2026-12-15T09:00:00.Z", "2026-12-15 09:00:00Z"}) {
    SCOPED_TRACE(expiration);
    const std::string role = std::string("arn:aws:iam::222233334444:role/Odd") + std::to_string(std::strlen(expiration));
    aws::test::control_call("POST", sts_url() + "/__fake/sts/roles",
                            R"({"arn": ")" + role + R"(", "expiration": ")" + expiration + R"("})");
    auto m = base_manager({assume_role_account("acct-odd", "acct-base", role)});
    auto view = connect(m, "acct-odd");
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(),
              CoreError::internal("The security token service returned credentials without a readable expiry time."));
  }
  // Fractional seconds are read.
  const std::string exact = "arn:aws:iam::222233334444:role/Exact";
  aws::test::control_call("POST", sts_url() + "/__fake/sts/roles",
                          R"({"arn": ")" + exact + R"(", "expiration": "2099-01-02T03:04:05.123Z"})");
  auto m = base_manager({assume_role_account("acct-exact", "acct-base", exact)});
  auto view = connect(m, "acct-exact");
  ASSERT_TRUE(view) << core_error_display(view.error());
  EXPECT_EQ(view->credentials_expire_at, 4071006245000);
}

TEST_F(AssumeRoleTest, MfaCodeConnectsOnceAndTheAccountsClientsShareItsCredentials) {
  auto m = base_manager({assume_role_account("acct-mfa", "acct-base", kMfaRole, std::string(kMfaSerial))});
  add_mfa_codes({"123456", "654321"});

  auto needs = connect(m, "acct-mfa");
  ASSERT_FALSE(needs);
  EXPECT_EQ(needs.error(), CoreError::mfa_required("acct-mfa", kMfaSerial,
                                                   "Enter the current code from your MFA device to use this account."));
  EXPECT_EQ(status_of(m, "acct-mfa"), AccountStatus::NeedsInteraction);
  EXPECT_EQ(sts_calls("AssumeRole"), 0u);

  // White space around the code is dropped.
  auto view = submit(m, "acct-mfa", " 123456\n");
  ASSERT_TRUE(view) << core_error_display(view.error());
  EXPECT_EQ(view->status, AccountStatus::Connected);
  auto calls = requests(sts_url(), "AssumeRole");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["params"].value("TokenCode", ""), "123456");
  EXPECT_EQ(calls[0]["params"].value("SerialNumber", ""), kMfaSerial);

  // An S3 request through a client built from the published handle reuses the credentials
  // connect resolved: no second AssumeRole, so no second code is asked for.
  auto connection = m->resolve_account_context("acct-mfa");
  ASSERT_TRUE(connection && connection->provider);
  aws::Endpoint endpoint{connection->region, s3_url(), true, true};
  aws::AwsClient client(http_, aws::s3::browse_config(endpoint), connection->provider->as_source());
  auto listed = run(list_with(std::move(client)));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(sts_calls("AssumeRole"), 1u);
  EXPECT_EQ(requests(s3_url(), "ListBuckets").at(0).value("access_key", "").substr(0, 4), "ASIA");

  // The code was used once: the next connect asks for a new one.
  auto again = connect(m, "acct-mfa");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), CoreErrorKind::MfaRequired);
  EXPECT_EQ(sts_calls("AssumeRole"), 1u);
}

// What the core's listener hears, in order: "+id" for a new connection, "-id" for a removal.
class HeardChanges final : public AccountChangeListener {
 public:
  void on_account_connected(std::string_view id) override { add("+" + std::string(id)); }
  void on_account_removed(std::string_view id) override { add("-" + std::string(id)); }
  std::vector<std::string> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  void add(std::string text) {
    std::lock_guard lock(mutex_);
    heard_.push_back(std::move(text));
  }
  std::mutex mutex_;
  std::vector<std::string> heard_;
};

TEST_F(AssumeRoleTest, TheChangeListenerHearsEachNewConnectionAndEachRemovalOnly) {
  auto m = base_manager({assume_role_account("acct-mfa", "acct-base", kMfaRole, std::string(kMfaSerial))});
  add_mfa_codes({"123456", "654321"});
  auto heard = std::make_shared<HeardChanges>();
  m->set_change_listener(heard);
  // Asking for a code, a refused code and a failed connect connect nothing.
  ASSERT_FALSE(connect(m, "acct-mfa"));
  ASSERT_FALSE(submit(m, "acct-mfa", "999999"));
  EXPECT_EQ(heard->heard(), std::vector<std::string>{});
  ASSERT_TRUE(submit(m, "acct-mfa", "123456"));
  EXPECT_EQ(heard->heard(), std::vector<std::string>{"+acct-mfa"});
  ASSERT_TRUE(connect(m, "acct-base"));
  ASSERT_TRUE(connect(m, "acct-base"));  // each connect is a new provider
  ASSERT_FALSE(connect(m, "acct-mfa"));  // the code was used: the connection is dropped
  EXPECT_EQ(heard->heard(), (std::vector<std::string>{"+acct-mfa", "+acct-base", "+acct-base"}));
  ASSERT_TRUE(run(remove_account_context(m, "acct-mfa")));
  ASSERT_FALSE(run(remove_account_context(m, "acct-mfa")));
  EXPECT_EQ(heard->heard(), (std::vector<std::string>{"+acct-mfa", "+acct-base", "+acct-base", "-acct-mfa"}));
}

TEST_F(AssumeRoleTest, RejectedCodeLeavesTheSlotEmpty) {
  auto m = base_manager({assume_role_account("acct-mfa", "acct-base", kMfaRole, std::string(kMfaSerial))});
  add_mfa_codes({"123456"});
  auto rejected = submit(m, "acct-mfa", "999999");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().kind(), CoreErrorKind::AccessDenied);
  EXPECT_EQ(status_of(m, "acct-mfa"), AccountStatus::Error);
  EXPECT_EQ(mfa_slot_for(m->mfa_slots(), "acct-mfa")->take(), std::nullopt);
  EXPECT_EQ(connect(m, "acct-mfa").error().kind(), CoreErrorKind::MfaRequired);
}

TEST_F(AssumeRoleTest, SubmitRefusals) {
  auto m = base_manager({assume_role_account("acct-mfa", "acct-base", kMfaRole, std::string(kMfaSerial)),
                         assume_role_account("acct-plain", "acct-base", kPlainRole)});
  const CoreError bad_code = CoreError::invalid_input("tokenCode", "An MFA code is 6 to 8 digits.");
  put_mfa_code(*mfa_slot_for(m->mfa_slots(), "acct-mfa"), "111111");
  for (const char* code : {"12345", "123456789", "12345a", "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", ""}) {
    EXPECT_EQ(submit(m, "acct-mfa", code), std::unexpected(bad_code)) << code;
  }
  // Refused codes leave a waiting code where it was.
  EXPECT_EQ(mfa_slot_for(m->mfa_slots(), "acct-mfa")->take(), "111111");

  const CoreError no_device =
      CoreError::invalid_input("accountContextId", "This account does not use an MFA device.");
  EXPECT_EQ(submit(m, "acct-plain", "123456"), std::unexpected(no_device));
  EXPECT_EQ(submit(m, "acct-base", "123456"), std::unexpected(no_device));
  EXPECT_EQ(submit(m, "acct-gone", "123456").error().kind(), CoreErrorKind::UnknownAccountContext);
  EXPECT_EQ(sts_calls(), 0u);
}

TEST_F(AssumeRoleTest, ChainsOfMoreThanFiveHopsAreRefused) {
  std::vector<AccountDef> roles;
  for (int hop = 1; hop <= 6; ++hop) {
    const std::string source = hop == 1 ? "acct-base" : "acct-hop" + std::to_string(hop - 1);
    roles.push_back(assume_role_account("acct-hop" + std::to_string(hop), source, kPlainRole));
  }
  roles.push_back(assume_role_account("acct-loop", "acct-loop", kPlainRole));
  roles.push_back(assume_role_account("acct-orphan", "acct-gone", kPlainRole));
  auto m = base_manager(std::move(roles));
  const CoreError too_long =
      CoreError::invalid_input("sourceAccountContextId", "This account chains more than 5 assume-role hops. Shorten the chain.");

  auto five = connect(m, "acct-hop5");
  ASSERT_TRUE(five) << core_error_display(five.error());
  EXPECT_EQ(sts_calls("AssumeRole"), 5u);
  clear_logs();
  EXPECT_EQ(connect(m, "acct-hop6"), std::unexpected(too_long));
  EXPECT_EQ(connect(m, "acct-loop"), std::unexpected(too_long));
  EXPECT_EQ(sts_calls(), 0u);
  EXPECT_EQ(connect(m, "acct-orphan"),
            std::unexpected(CoreError::unknown_account_context(
                "acct-gone", "That account is not configured. Reload the account list.")));
}

TEST_F(AssumeRoleTest, SourceWithCustomEndpointNeedsAnStsEndpoint) {
  AccountDef minio = access_key_account("acct-minio");
  minio.endpoint = EndpointConfig{s3_url(), true};
  auto role = assume_role_account("acct-role", "acct-minio", kPlainRole);
  role.endpoint = EndpointConfig{s3_url(), true};
  auto m = manager(/*with_sts=*/false);
  install(m, {minio, role});
  store_->put("acct-minio", key_pair(kKeyA, kSecretA));
  auto refused = connect(m, "acct-role");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().get_if<errors::InvalidInput>()->field, "sourceAccountContextId");
  EXPECT_EQ(sts_calls(), 0u);

  auto with_sts = manager();
  install(with_sts, {minio, assume_role_account("acct-role", "acct-minio", kPlainRole)});
  auto accepted = connect(with_sts, "acct-role");
  EXPECT_TRUE(accepted) << core_error_display(accepted.error());
}

}  // namespace
}  // namespace qv::accounts::test
