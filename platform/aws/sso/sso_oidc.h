// The IAM Identity Center OIDC operations: RegisterClient, StartDeviceAuthorization and
// CreateToken. Sent unsigned through a client made with oidc_config.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/sso/sso_rest_json.h"

namespace qv::aws::sso {

struct RegisterClientRequest {
  std::string client_name;
  std::string client_type;
  std::vector<std::string> scopes;  // not sent when empty
  std::optional<std::vector<std::string>> grant_types;
  std::optional<std::vector<std::string>> redirect_uris;
  std::optional<std::string> issuer_url;
};

// Members the answer may lack are optional; callers decide what a missing one means.
struct RegisterClientResponse {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  ~RegisterClientResponse();
};

boost::asio::awaitable<Result<RegisterClientResponse>> register_client(const AwsClient& client,
                                                                       RegisterClientRequest request);

struct StartDeviceAuthorizationRequest {
  std::string client_id;
  std::string client_secret;
  std::string start_url;
  ~StartDeviceAuthorizationRequest();
};

struct StartDeviceAuthorizationResponse {
  std::optional<std::string> device_code;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::int32_t expires_in = 0;  // seconds; 0 when absent
  std::int32_t interval = 0;    // seconds; 0 when absent
  ~StartDeviceAuthorizationResponse();
};

boost::asio::awaitable<Result<StartDeviceAuthorizationResponse>> start_device_authorization(
    const AwsClient& client, StartDeviceAuthorizationRequest request);

inline constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

// Only the members that are set are sent.
struct CreateTokenRequest {
  std::string client_id;
  std::string client_secret;
  std::string grant_type;
  std::optional<std::string> device_code;
  std::optional<std::string> code;
  std::optional<std::string> code_verifier;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> refresh_token;
  ~CreateTokenRequest();
};

struct CreateTokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::int32_t expires_in = 0;  // seconds; 0 when absent
  ~CreateTokenResponse();
};

// The pending answers of a device code ("AuthorizationPendingException", "SlowDownException")
// are 400s, which the client does not retry: pacing the poll is the caller's.
boost::asio::awaitable<Result<CreateTokenResponse>> create_token(const AwsClient& client, CreateTokenRequest request);

}  // namespace qv::aws::sso
