// IAM Identity Center accounts against the fake stack: a session held in memory, role
// credentials from the portal, and the failures a user can meet.
#include <gtest/gtest.h>

#include "base/async/manual_clock.h"
#include "connect_support.h"
#include "core/accounts/connect/connect.h"
#include "core/accounts/model/credentials_error.h"
#include "core/accounts/sso/sso_provider.h"
#include "core/accounts/sso/sso_signin.h"
#include "platform/aws/sso/sso_client_config.h"
#include "platform/aws/sso/sso_oidc.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace qv::accounts::test {
namespace {

// Serves both as the start URL in the account definitions and as the key of the remembered
// session. The two must be equal for a provider to find the session.
constexpr const char* kStartUrl = "https://example.awsapps.com/start";
// Compared in full wherever a new sign-in is the only way on, whether the session is missing,
// stale, revoked or could not be renewed.
constexpr const char* kExpiredText = "The IAM Identity Center session has expired. Sign in again.";

// The role is the part tests vary; the AWS account is fixed to account A, which the connect test
// then expects to find confirmed.
AccountDef sso_account(std::string id, std::string role = "Admin") {
  AccountDef def;
  def.id = std::move(id);
  def.display_name = "sso";
  def.region = "us-east-1";
  def.source = SsoSource{kStartUrl, "us-east-1", kAccountA, std::move(role)};
  return def;
}

// What a renewal test needs for comparison: the refresh token that should be spent, and the client
// id that should survive the renewal.
struct SignedInSession {
  std::string refresh_token;
  std::string client_id;
};

// Offers two kinds of session. remember_session keeps just an access token, so nothing can renew
// it; store_session also keeps a refresh token and client registration, so a stale or revoked
// access token can be replaced.
class SsoAccountTest : public ConnectTest {
 protected:
  // A device-code sign-in that the fake approves at once: the access token it hands out.
  std::string sign_in() {
    aws::AwsClient oidc(http_, aws::sso::oidc_config("us-east-1", sso_url(), true), nullptr);
    auto reg = run(aws::sso::register_client(oidc, {"Quorvane", "public", {"sso:account:access"}, {}, {}, {}}));
    EXPECT_TRUE(reg);
    // GoogleTest's ASSERT macros need a function returning void, so the failure is recorded with
    // EXPECT and the helper leaves by hand, giving an empty token.
    if (!reg) return {};
    aws::sso::StartDeviceAuthorizationRequest start;
    start.client_id = reg->client_id.value_or("");
    start.client_secret = reg->client_secret.value_or("");
    start.start_url = kStartUrl;
    auto device = run(aws::sso::start_device_authorization(oidc, start));
    EXPECT_TRUE(device);
    if (!device) return {};
    aws::sso::CreateTokenRequest exchange;
    // The exchange must come from the client that began the authorization, so the id and secret
    // are carried over from the start request.
    exchange.client_id = start.client_id;
    exchange.client_secret = start.client_secret;
    exchange.grant_type = aws::sso::kDeviceCodeGrant;
    exchange.device_code = device->device_code;
    // One attempt is enough because the fake approves the device at once; there is no polling loop
    // here.
    auto token = run(aws::sso::create_token(oidc, exchange));
    EXPECT_TRUE(token && token->access_token);
    return token && token->access_token ? *token->access_token : std::string();
  }

  // Signs in and keeps the session in the manager's store with `left` before it expires.
  void remember_session(const std::shared_ptr<AccountManager>& m,
                        std::chrono::system_clock::duration left = std::chrono::hours(1)) {
    // No refresh token or registration is set, so once this session is stale the provider has
    // nothing to renew it with.
    SsoToken token;
    token.access_token = sign_in();
    // A negative `left` gives a session that has already expired; the "expired" case passes -60
    // seconds.
    token.expires_at = std::chrono::system_clock::now() + left;
    remember_sso_token(*m->sso_sessions(), kStartUrl, std::move(token));
  }

  // Signs in and keeps the session as a completed sign-in does: in memory with `left`, and its
  // refresh token and registration in the credential store.
  SignedInSession store_session(const std::shared_ptr<AccountManager>& m, std::chrono::system_clock::duration left) {
    // Runs the same exchange as sign_in but has no early returns: missing values become empty
    // texts or none, and the EXPECTs report which step failed.
    aws::AwsClient oidc(http_, aws::sso::oidc_config("us-east-1", sso_url(), true), nullptr);
    auto reg = run(aws::sso::register_client(oidc, {"Quorvane", "public", {"sso:account:access"}, {}, {}, {}}));
    EXPECT_TRUE(reg && reg->client_id && reg->client_secret);
    aws::sso::StartDeviceAuthorizationRequest start;
    start.client_id = reg->client_id.value_or("");
    start.client_secret = reg->client_secret.value_or("");
    start.start_url = kStartUrl;
    auto device = run(aws::sso::start_device_authorization(oidc, start));
    aws::sso::CreateTokenRequest exchange;
    exchange.client_id = start.client_id;
    exchange.client_secret = start.client_secret;
    exchange.grant_type = aws::sso::kDeviceCodeGrant;
    exchange.device_code = device ? device->device_code : std::nullopt;
    auto answer = run(aws::sso::create_token(oidc, exchange));
    EXPECT_TRUE(answer && answer->access_token && answer->refresh_token);
    SsoToken token;
    token.access_token = answer ? answer->access_token.value_or("") : "";
    token.refresh_token = answer ? answer->refresh_token : std::nullopt;
    // Renewing needs the client id and secret as well as the refresh token; without the stored
    // secret no refresh is attempted, as a later test shows.
    token.registration = SsoClientRegistration(start.client_id, start.client_secret);
    token.expires_at = std::chrono::system_clock::now() + left;
    // The token is copied here, not moved, because it is used again for the credential store and
    // for the return value.
    remember_sso_token(*m->sso_sessions(), kStartUrl, token);
    EXPECT_TRUE(runtime_.block_on(persist_sso_refresh_token(m->sso_sessions(), kStartUrl, token)).has_value());
    return {token.refresh_token.value_or(""), start.client_id};
  }

  // Makes a new provider on each call and asks it directly, with no handle cache in front, so each
  // call goes through the session checks. What carries over between calls is the session state
  // held by the manager.
  aws::ProvideResult provide(const std::shared_ptr<AccountManager>& m, std::string role = "Admin") {
    SsoCredentialsProvider provider(m->sso_sessions(), kStartUrl, "us-east-1", kAccountA, std::move(role));
    return run(provider.provide_credentials());
  }

  // Counts what the fake has logged, so a test that wants only its own step's requests deletes the
  // log first.
  std::size_t role_requests() const { return requests(sso_url(), "GetRoleCredentials").size(); }
  void sso_settings(const std::string& json) const {
    aws::test::control_call("POST", sso_url() + "/__fake/sso/settings", json);
  }
};

// Follows one account from connect to a resolved handle: the session's access token buys role
// credentials, STS confirms the account, and the connection then answers from its cache.
TEST_F(SsoAccountTest, ASignedInAccountConnectsWithItsRoleCredentials) {
  auto m = manager();
  install(m, {sso_account("acct-sso")});
  remember_session(m);

  auto view = run(connect_account_context(m, "acct-sso"));
  ASSERT_TRUE(view) << core_error_display(view.error());
  EXPECT_EQ(view->status, AccountStatus::Connected);
  EXPECT_EQ(view->account_id, kAccountA);
  ASSERT_TRUE(view->principal_arn);
  // The ARN contains the role name, which shows that STS was asked with the role's credentials
  // rather than with some other key.
  EXPECT_NE(view->principal_arn->find(":assumed-role/AWSReservedSSO_Admin_"), std::string::npos) << *view->principal_arn;
  EXPECT_TRUE(view->credentials_expire_at);

  // The portal saw the account and role, with the access token as its only authorisation.
  const auto calls = requests(sso_url(), "GetRoleCredentials");
  // Connecting costs a single portal request, although the credentials are used for the STS call
  // and kept for the connection.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].value("query", "").find("account_id=111122223333"), std::string::npos);
  EXPECT_NE(calls[0].value("query", "").find("role_name=Admin"), std::string::npos);
  EXPECT_FALSE(calls[0]["headers"].contains("authorization"));

  auto connection = m->resolve_account_context("acct-sso");
  ASSERT_TRUE(connection && connection->provider);
  auto resolved = run(connection->provider->resolve());
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->provider_name, "quorvane-sso");
  EXPECT_EQ(role_requests(), 1u) << "the handle's identity cache answers the second ask";
}

// A session with time left can still be too old: 120 seconds is treated just like an expired one.
// These sessions carry no refresh token, so renewal is not an option either.
TEST_F(SsoAccountTest, WithoutAFreshSessionConnectAsksForASignInAndSendsNothing) {
  const struct {
    const char* name;
    std::optional<std::chrono::seconds> left;  // none: never signed in
  } cases[] = {{"never signed in", std::nullopt}, {"two minutes left", std::chrono::seconds(120)},
               {"expired", std::chrono::seconds(-60)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager for each case, so a session remembered by an earlier case cannot answer for
    // this one.
    auto m = manager();
    install(m, {sso_account("acct-sso")});
    if (c.left) remember_session(m, *c.left);
    auto view = run(connect_account_context(m, "acct-sso"));
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().kind(), CoreErrorKind::ExpiredToken);
    EXPECT_EQ(view.error().message(), kExpiredText);
    EXPECT_EQ(status_of(m, "acct-sso"), AccountStatus::Expired);
    // The session is judged before the portal is asked, so a stale access token is not sent out.
    EXPECT_EQ(role_requests(), 0u);
  }
}

// An answer needs both key parts to be present, while a missing session token or an odd expiry is
// tolerated. The rows change one part of the fake's answer at a time and leave the rest valid
// unless they say otherwise.
TEST_F(SsoAccountTest, RoleCredentialsAnswersAreChecked) {
  // No account is installed, because the provider is asked directly and needs only the manager's
  // sessions.
  auto m = manager();
  remember_session(m);
  const struct {
    const char* overrides;
    std::optional<std::string> error;
    bool session_token;
    // Checked when the call succeeds; none: about a minute from now, as for an expiry not believed.
    std::optional<std::chrono::system_clock::time_point> expiry;
    bool has_expiry;
  } cases[] = {
      {R"({"roleCredentials": null})", "IAM Identity Center returned no role credentials.", false, {}, false},
      {R"({"secretAccessKey": null})", "IAM Identity Center returned an incomplete credential set.", false, {}, false},
      {R"({"accessKeyId": null})", "IAM Identity Center returned an incomplete credential set.", false, {}, false},
      {R"({"sessionToken": null, "expiration": 0})", std::nullopt, false, std::nullopt, true},
      // Only presence is checked: empty texts pass.
      {R"({"accessKeyId": "", "secretAccessKey": "", "expiration": 0})", std::nullopt, true, std::nullopt, true},
      {R"({"expiration": -1})", std::nullopt, true, std::nullopt, true},
      {R"({"expiration": 1700000000123})", std::nullopt, true, std::nullopt, true},
      {R"({"expiration": 4102444800123})", std::nullopt, true,
       std::chrono::system_clock::time_point(std::chrono::seconds(4102444800) + std::chrono::milliseconds(123)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overrides);
    // The row's text is placed as a JSON value, so the first one posts
    // {"role_credentials_overrides": {"roleCredentials": null}}.
    sso_settings(std::string(R"({"role_credentials_overrides": )") + c.overrides + "}");
    auto got = provide(m);
    if (c.error) {
      ASSERT_FALSE(got);
      // The provider reports a credentials failure, and the exact CoreError is recovered from its
      // cause chain.
      auto carried = credentials_error_to_core_error(got.error());
      EXPECT_EQ(carried.kind(), CoreErrorKind::Internal);
      EXPECT_EQ(carried.message(), *c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->provider_name, "quorvane-sso");
    // A null session token becomes an empty text in the keys instead of failing the call.
    EXPECT_EQ(!got->keys.session_token.empty(), c.session_token);
    EXPECT_EQ(got->expiry.has_value(), c.has_expiry);
    // Expirations are in milliseconds: 4102444800123 is 4102444800 seconds and 123 milliseconds,
    // and it must be kept to the millisecond.
    if (c.has_expiry && got->expiry && c.expiry) {
      EXPECT_EQ(*got->expiry, *c.expiry);
    } else if (c.has_expiry && got->expiry) {
      // Zero, -1 and 1700000000123, which lies in the past, are replaced by an expiry about a
      // minute ahead, so the credentials are used now but asked for again soon. The range of 50 to
      // 70 seconds leaves room for the time the test itself takes.
      const auto left = *got->expiry - std::chrono::system_clock::now();
      EXPECT_GT(left, std::chrono::seconds(50));
      EXPECT_LE(left, std::chrono::seconds(70));
    }
  }
}

TEST_F(SsoAccountTest, PortalRefusalsBecomeTheMappedErrors) {
  auto m = manager();
  remember_session(m);
  // A role the user may not take, and a token the portal no longer accepts.
  auto forbidden = provide(m, "NotAssigned");
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(credentials_error_to_core_error(forbidden.error()).kind(), CoreErrorKind::Internal);

  // Revoked with nothing to renew it from: the session has to be signed in again.
  aws::test::control_call("POST", sso_url() + "/__fake/sso/expire_tokens", "{}");
  // By its own expiry the session still has most of an hour left; it is the portal's refusal that
  // turns it into an expired one.
  auto refused = provide(m);
  ASSERT_FALSE(refused);
  const CoreError error = credentials_error_to_core_error(refused.error());
  EXPECT_EQ(error.kind(), CoreErrorKind::ExpiredToken);
  EXPECT_EQ(error.message(), kExpiredText);
}

// Two providers find the same stale session at the same moment. They have to share one refresh,
// because the refresh token is replaced when it is used and a second attempt with the old one
// would be refused.
TEST_F(SsoAccountTest, AStaleSessionIsRenewedOnceForCallersAtOnceAndTheEntryRewritten) {
  auto m = manager();
  // Sixty seconds left is already too little to be used, so both providers need a renewal.
  const SignedInSession first = store_session(m, std::chrono::seconds(60));
  // Signing in sent a CreateToken of its own; deleting the log keeps it out of the count below.
  aws::test::control_call("DELETE", sso_url() + "/__fake/log");
  // The manager is a parameter and not a capture, so it is kept in the coroutine's own frame while
  // it is suspended. The providers are separate objects with different roles and have only the
  // manager's sessions in common.
  auto both = [](std::shared_ptr<AccountManager> m) -> boost::asio::awaitable<bool> {
    SsoCredentialsProvider a(m->sso_sessions(), kStartUrl, "us-east-1", kAccountA, "Admin");
    SsoCredentialsProvider b(m->sso_sessions(), kStartUrl, "us-east-1", kAccountA, "ReadOnly");
    using namespace boost::asio::experimental::awaitable_operators;
    // Starts both calls together and resumes when both have finished; a and b live in this frame
    // until then.
    auto [x, y] = co_await (a.provide_credentials() && b.provide_credentials());
    co_return x.has_value() && y.has_value();
  };
  EXPECT_TRUE(run(both(m))) << "a rotating service refuses a refresh token spent twice";
  const auto refreshes = requests(sso_url(), "CreateToken");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0]["json"]["grantType"], "refresh_token");
  EXPECT_EQ(refreshes[0]["json"]["refreshToken"], first.refresh_token);
  // The read can fail, and it can succeed without finding an entry, so both layers are checked
  // before use.
  auto entry = store_->get(sso_session_key(kStartUrl));
  ASSERT_TRUE(entry && *entry);
  EXPECT_NE((*entry)->sso_refresh_token, first.refresh_token) << "the rotated token is stored";
  // Renewal replaces the tokens but keeps the client registration, which the next refresh needs
  // again.
  EXPECT_EQ((*entry)->sso_client_id, first.client_id);
  // The credential store's entry type has room for access keys too; a session entry must not
  // contain the role's keys.
  EXPECT_FALSE((*entry)->access_key_id);
  // One request for Admin and one for ReadOnly: the refresh is shared, the role credentials are
  // not.
  EXPECT_EQ(role_requests(), 2u);
}

TEST_F(SsoAccountTest, ARevokedTokenIsRenewedFromTheStoreOnce) {
  auto m = manager();
  // With an hour left the session looks fresh, so the clock gives no reason to renew it; only the
  // portal's refusal can.
  store_session(m, std::chrono::hours(1));
  aws::test::control_call("POST", sso_url() + "/__fake/sso/expire_tokens", "{}");
  aws::test::control_call("DELETE", sso_url() + "/__fake/log");
  auto renewed = provide(m);
  ASSERT_TRUE(renewed) << renewed.error().message;
  // One refresh and two role requests: the provider retries once after renewing and does not loop
  // on refusals.
  EXPECT_EQ(requests(sso_url(), "CreateToken").size(), 1u);
  EXPECT_EQ(role_requests(), 2u) << "refused once, then served with the renewed token";
}

TEST_F(SsoAccountTest, AnUnusableStoredSessionFallsThroughToASignIn) {
  const struct {
    const char* name;
    bool drop_secret;      // the entry lacks ssoClientSecret: no refresh at all
    bool spoil_refresh;    // the service refuses the stored refresh token
  } cases[] = {{"entry without a client secret", true, false}, {"refresh token refused", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = manager();
    // Thirty seconds left forces the provider to try a renewal before it asks the portal.
    store_session(m, std::chrono::seconds(30));
    auto entry = store_->get(sso_session_key(kStartUrl));
    ASSERT_TRUE(entry && *entry);
    // Works on a copy, which is kept so that the entry can be compared with it after the failed
    // refresh.
    SecretBlob blob = **entry;
    if (c.drop_secret) blob.sso_client_secret.reset();
    if (c.spoil_refresh) blob.sso_refresh_token = "not-a-refresh-token";
    // Only the stored entry is changed; the session in memory was given the full registration and
    // a good refresh token. The failures below therefore show that renewal reads from the store.
    ASSERT_TRUE(store_->put(sso_session_key(kStartUrl), blob));
    aws::test::control_call("DELETE", sso_url() + "/__fake/log");
    auto got = provide(m);
    ASSERT_FALSE(got);
    EXPECT_EQ(credentials_error_to_core_error(got.error()).message(), kExpiredText);
    // Without the client secret no request is sent at all; with a bad refresh token the service is
    // asked exactly once.
    EXPECT_EQ(requests(sso_url(), "CreateToken").size(), c.drop_secret ? 0u : 1u);
    EXPECT_EQ(role_requests(), 0u);
    auto after = store_->get(sso_session_key(kStartUrl));
    ASSERT_TRUE(after && *after);
    // The entry must stay as it was, since a refresh can also fail for passing reasons and
    // deleting it would lose the session.
    EXPECT_EQ((*after)->sso_refresh_token, blob.sso_refresh_token) << "a failed refresh leaves the entry";
  }
}

// Moves a manual clock across the limit to fix both sides of it: a flow aged exactly 600 seconds
// can still be polled, one nanosecond more and it is retired.
TEST_F(SsoAccountTest, AFlowIsPolledUpToSixHundredSecondsAndRetiredAfter) {
  auto clock = std::make_shared<async::ManualClock>();
  // Must be set before manager() is called, so that the new manager's flows use this clock.
  sso_clock_ = clock;
  auto m = manager();
  // Uses the manager's own flows and sessions, so starting and polling work on the same table of
  // flows.
  const SsoSignIn signin{m->sso_flows(), m->sso_sessions(), false, false, nullptr};
  // Keeps each flow waiting for approval, so a live flow answers a poll with complete set to
  // false.
  sso_settings(R"({"auto_approve": false})");
  auto start = [&] {
    auto started = run(start_sso_flow(signin, {kStartUrl, "us-east-1", SsoStartMode::DeviceCode}));
    EXPECT_TRUE(started) << (started ? "" : started.error().message());
    return started ? started->sso_flow_id : std::string();
  };
  // The manual clock stands still until it is set, so both flows below begin exactly at t0.
  const auto t0 = clock->wall_now();
  const std::string edge = start();
  const std::string late = start();
  clock->set_wall(t0 + std::chrono::seconds(600));
  auto pending = run(sso_poll_flow(signin, edge));
  ASSERT_TRUE(pending) << pending.error().message();
  EXPECT_FALSE(pending->complete);
  clock->set_wall(t0 + std::chrono::seconds(600) + std::chrono::nanoseconds(1));
  // The first poll past the limit says that the sign-in took too long and also removes the flow,
  // so the next poll finds an unknown id and reports invalid input instead.
  auto expired = run(sso_poll_flow(signin, late));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind(), CoreErrorKind::ExpiredToken);
  EXPECT_EQ(expired.error().message(), "The sign-in took too long. Start again.");
  auto gone = run(sso_poll_flow(signin, late));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), CoreErrorKind::InvalidInput);
  // The next start prunes the other old flow; a clock set back keeps a flow alive.
  start();
  // This flow was not polled after it passed the limit, so if it were still present the answer
  // would be ExpiredToken. InvalidInput shows that starting another flow had already pruned it.
  EXPECT_EQ(run(sso_poll_flow(signin, edge)).error().kind(), CoreErrorKind::InvalidInput);
  const std::string kept = start();
  // Puts the clock back before the start time of `kept`, which began at 600 seconds and one
  // nanosecond. Its age is now negative, and neither the pruning in the next start nor the poll
  // may treat that as too old.
  clock->set_wall(t0);
  start();
  auto back = run(sso_poll_flow(signin, kept));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_FALSE(back->complete);
}

}  // namespace
}  // namespace qv::accounts::test
