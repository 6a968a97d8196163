// Client registration and the token exchange of IAM Identity Center's OIDC service.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "core/accounts/sso/sso_sessions.h"
#include "core/errors/core_error.h"
#include "platform/aws/sso/sso_oidc.h"

namespace qv::accounts {

// A new public client for this sign-in. With a redirect URI it is registered for the
// authorisation-code and refresh grants of that URI, with the start URL as issuer.
boost::asio::awaitable<std::expected<SsoClientRegistration, CoreError>> register_sso_client(
    std::shared_ptr<SsoSessions> sessions, std::string sso_region, std::string start_url,
    std::optional<std::string> redirect_uri);

struct AuthorizationCodeGrant {
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
};
struct DeviceCodeGrant {
  std::string device_code;
};
struct RefreshTokenGrant {
  std::string refresh_token;
};
using CreateTokenGrant = std::variant<AuthorizationCodeGrant, DeviceCodeGrant, RefreshTokenGrant>;

// One CreateToken request; the failure is the caller's to judge.
boost::asio::awaitable<aws::sso::Result<aws::sso::CreateTokenResponse>> sso_create_token(
    const aws::AwsClient& oidc, const SsoClientRegistration& registration, const CreateTokenGrant& grant);

// The session of an answer: Internal when it has no access token. An answer without a refresh
// token keeps `fallback_refresh`; an empty one means none.
std::expected<SsoToken, CoreError> check_token_answer(const aws::sso::CreateTokenResponse& answer,
                                                      std::optional<SsoClientRegistration> registration,
                                                      const std::string& fallback_refresh,
                                                      std::chrono::system_clock::time_point now);

// The two answers of a device code that only mean "not yet".
bool is_authorization_pending(const aws::AwsFailure& failure);

}  // namespace qv::accounts
