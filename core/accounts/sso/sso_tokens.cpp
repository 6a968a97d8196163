/*
 * Registers OIDC clients and turns a grant into a session token. A registration supplies the
 * client id and secret that sso_create_token sends with the grant, and check_token_answer makes an
 * SsoToken of the reply. Nothing is stored here; the sessions object just supplies what the OIDC
 * client is built from.
 */
#include "core/accounts/sso/sso_tokens.h"

#include "core/accounts/model/aws_call_failure.h"
#include "core/accounts/sso/sso_clients.h"

namespace qv::accounts {

boost::asio::awaitable<std::expected<SsoClientRegistration, CoreError>> register_sso_client(
    std::shared_ptr<SsoSessions> sessions, std::string sso_region, std::string start_url,
    std::optional<std::string> redirect_uri) {
  aws::AwsClient oidc = sso_oidc_client(*sessions, std::move(sso_region));
  aws::sso::RegisterClientRequest request;
  request.client_name = "Quorvane";
  request.client_type = "public";
  request.scopes = {"sso:account:access"};
  // Without a redirect URI, as in the device-code flow, the grant types, redirect URIs and issuer
  // stay unset and the start URL goes unused.
  if (redirect_uri) {
    request.grant_types = std::vector<std::string>{"authorization_code", "refresh_token"};
    request.redirect_uris = std::vector<std::string>{*redirect_uri};
    request.issuer_url = std::move(start_url);
  }
  auto call = aws::sso::register_client(oidc, std::move(request));
  auto answer = co_await std::move(call);
  if (!answer) co_return std::unexpected(map_aws_sdk_error(answer.error(), {}));
  if (!answer->client_id || !answer->client_secret) {
    co_return std::unexpected(CoreError::internal("IAM Identity Center did not return a client registration."));
  }
  co_return SsoClientRegistration(*answer->client_id, *answer->client_secret);
}

boost::asio::awaitable<aws::sso::Result<aws::sso::CreateTokenResponse>> sso_create_token(
    const aws::AwsClient& oidc, const SsoClientRegistration& registration, const CreateTokenGrant& grant) {
  aws::sso::CreateTokenRequest request;
  request.client_id = registration.client_id;
  request.client_secret = registration.client_secret;
  if (const auto* code = std::get_if<AuthorizationCodeGrant>(&grant)) {
    request.grant_type = "authorization_code";
    request.code = code->code;
    request.code_verifier = code->code_verifier;
    request.redirect_uri = code->redirect_uri;
  } else if (const auto* device = std::get_if<DeviceCodeGrant>(&grant)) {
    request.grant_type = aws::sso::kDeviceCodeGrant;
    request.device_code = device->device_code;
  } else {
    // The variant has three alternatives, so what is left here is the refresh grant and std::get
    // cannot throw for a variant that holds a value.
    request.grant_type = "refresh_token";
    request.refresh_token = std::get<RefreshTokenGrant>(grant).refresh_token;
  }
  auto call = aws::sso::create_token(oidc, std::move(request));
  co_return co_await std::move(call);
}

std::expected<SsoToken, CoreError> check_token_answer(const aws::sso::CreateTokenResponse& answer,
                                                      std::optional<SsoClientRegistration> registration,
                                                      const std::string& fallback_refresh,
                                                      std::chrono::system_clock::time_point now) {
  if (!answer.access_token)
    return std::unexpected(CoreError::internal("IAM Identity Center returned no access token."));
  SsoToken token;
  token.access_token = *answer.access_token;
  // The service sends a duration, so the expiry is counted from the caller's `now`. With 3600 the
  // token ends an hour later; zero or a negative number makes it end at `now`, which
  // sso_token_fresh does not accept.
  token.expires_at = now + std::chrono::seconds(answer.expires_in > 0 ? answer.expires_in : 0);
  const std::string& refresh = answer.refresh_token ? *answer.refresh_token : fallback_refresh;
  if (!refresh.empty()) token.refresh_token = refresh;
  // Kept with the token because persist_sso_refresh_token needs both the refresh token and the
  // client that obtained it.
  token.registration = std::move(registration);
  return token;
}

// The code is compared only for failures the service itself reported; a failure of another class,
// or one without a code, is not "pending".
bool is_authorization_pending(const aws::AwsFailure& failure) {
  return failure.failure_class == aws::FailureClass::Service && failure.code &&
         (*failure.code == "AuthorizationPendingException" || *failure.code == "SlowDownException");
}

}  // namespace qv::accounts
