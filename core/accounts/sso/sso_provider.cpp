/*
 * Turns a sign-in session into short-lived role keys, anew on each call. A call takes an access
 * token from sso_session_token, sends it to the portal and checks the answer before the keys and
 * their expiry are handed out. The shared SsoSessions holds the tokens, so a token dropped here is
 * gone for the other users of that object too. Failures pass through credentials_failure_from,
 * which gives callers one error form.
 */
#include "core/accounts/sso/sso_provider.h"

#include "core/accounts/model/aws_call_failure.h"
#include "core/accounts/model/credentials_error.h"
#include "core/accounts/sso/sso_clients.h"
#include "core/accounts/sso/sso_log.h"
#include "core/log/log.h"
#include "platform/aws/sso/sso_portal.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kSsoProviderTarget = kSsoLogTarget;

// How long keys whose expiry cannot be believed are used before they are fetched again.
constexpr std::chrono::seconds kSsoUntrustedExpiryLifetime{60};

// Matches only an answer from the service with this exact code. Other failures, such as a lost
// connection, say nothing about the token and must not cause it to be dropped.
bool portal_refused_token(const aws::AwsFailure& failure) {
  return failure.failure_class == aws::FailureClass::Service && failure.code &&
         *failure.code == "UnauthorizedException";
}

// The references have to stay valid until the awaitable has finished, since its body does not run
// before it is awaited. sso_role_credentials meets this by awaiting it while its own frame still
// holds the sessions, the texts and the token.
boost::asio::awaitable<aws::sso::Result<aws::sso::GetRoleCredentialsResponse>> fetch_role_credentials(
    const SsoSessions& sessions, const std::string& sso_region, const std::string& access_token,
    const std::string& account_id, const std::string& role_name) {
  aws::AwsClient portal = sso_portal_client(sessions, sso_region);
  aws::sso::GetRoleCredentialsRequest request;
  request.access_token = access_token;
  request.account_id = account_id;
  request.role_name = role_name;
  auto call = aws::sso::get_role_credentials(portal, std::move(request));
  co_return co_await std::move(call);
}

// One token step and one GetRoleCredentials request; a token the portal refuses (revoked while
// it still looked fresh) is dropped and the step taken once more. Nothing is kept between calls.
boost::asio::awaitable<aws::ProvideResult> sso_role_credentials(std::shared_ptr<SsoSessions> sessions,
                                                                std::string start_url, std::string sso_region,
                                                                std::string account_id, std::string role_name) {
  auto token_step = sso_session_token(sessions, start_url, sso_region);
  auto token = co_await std::move(token_step);
  if (!token) co_return std::unexpected(credentials_failure_from(std::move(token.error())));
  auto fetching = fetch_role_credentials(*sessions, sso_region, token->access_token, account_id, role_name);
  auto answer = co_await std::move(fetching);
  if (!answer && portal_refused_token(answer.error())) {
    // The refused token is named so that only that one is dropped. If another call has already put
    // a newer token in its place, the newer one stays and the step below returns it without a
    // renewal, provided it is fresh.
    forget_sso_token_if(*sessions, start_url, token->access_token);
    auto again = sso_session_token(sessions, start_url, sso_region);
    token = co_await std::move(again);
    if (!token) co_return std::unexpected(credentials_failure_from(std::move(token.error())));
    auto refetching = fetch_role_credentials(*sessions, sso_region, token->access_token, account_id, role_name);
    answer = co_await std::move(refetching);
    // A second refusal ends the call, which limits it to two portal requests. It is reported as an
    // expired session because signing in again is what can help.
    if (!answer && portal_refused_token(answer.error())) {
      co_return std::unexpected(credentials_failure_from(
          CoreError::expired_token("The IAM Identity Center session has expired. Sign in again.")));
    }
  }
  if (!answer) co_return std::unexpected(credentials_failure_from(map_aws_sdk_error(answer.error(), {})));

  const auto& role = answer->role_credentials;
  if (!role) {
    co_return std::unexpected(
        credentials_failure_from(CoreError::internal("IAM Identity Center returned no role credentials.")));
  }
  // Presence only: an empty text passes.
  if (!role->access_key_id || !role->secret_access_key) {
    co_return std::unexpected(
        credentials_failure_from(CoreError::internal("IAM Identity Center returned an incomplete credential set.")));
  }
  QV_INFO(kSsoProviderTarget, "fetched Identity Center role credentials", log::field("account_id", account_id),
          log::field("role_name", role_name));
  aws::ProvidedCredentials out;
  // A missing session token becomes an empty text, whereas the two keys were checked above and can
  // be dereferenced.
  out.keys = aws::Credentials(*role->access_key_id, *role->secret_access_key, role->session_token.value_or(""));
  // An expiry that is missing, negative or already past (a service clock behind ours) is not
  // believed: such keys are used for a short fixed time, never for ever nor for one request.
  const auto now = sessions->wall_now();
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::milliseconds(role->expiration));
  // With an expiration of 0 the keys get now + 60 s + the refresh margin. The margin is added so
  // that a caller renewing that much before the expiry still uses them for the full 60 s.
  out.expiry = role->expiration > 0 && expiry > now
                   ? expiry
                   : now + kSsoUntrustedExpiryLifetime + aws::kCredentialsRefreshMargin;
  out.provider_name = "quorvane-sso";
  co_return out;
}

}  // namespace

SsoCredentialsProvider::SsoCredentialsProvider(std::shared_ptr<SsoSessions> sessions, std::string start_url,
                                               std::string sso_region, std::string account_id, std::string role_name)
    : sessions_(std::move(sessions)),
      start_url_(std::move(start_url)),
      sso_region_(std::move(sso_region)),
      account_id_(std::move(account_id)),
      role_name_(std::move(role_name)) {}

boost::asio::awaitable<aws::ProvideResult> SsoCredentialsProvider::provide_credentials() const {
  // The members are copied into by-value parameters, so a call in progress does not depend on this
  // provider staying alive.
  return sso_role_credentials(sessions_, start_url_, sso_region_, account_id_, role_name_);
}

std::string SsoCredentialsProvider::debug_string() const {
  // Like the token step, this needs sessions_ to be non-null.
  return "SsoCredentialsProvider { sessions: " + sessions_->debug_string() + ", start_url: \"" + start_url_ +
         "\", sso_region: Region(\"" + sso_region_ + "\"), account_id: \"" + account_id_ + "\", role_name: \"" +
         role_name_ + "\" }";
}

}  // namespace qv::accounts
