// The providers of the standard chain besides the profile: environment variables, web
// identity, the container endpoint and the instance metadata service (IMDSv2). Each reads the
// environment when it is asked, and answers NotLoaded when its settings are absent.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/aws/credentials/credentials_environment.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::aws {

namespace http {
class HttpClient;
}

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN [, AWS_CREDENTIAL_EXPIRATION];
// "EnvironmentVariable".
std::shared_ptr<const CredentialsProvider> environment_variable_provider(ProviderEnvironment environment);

struct WebIdentitySettings {
  std::string token_file;
  std::string role_arn;
  std::optional<std::string> role_session_name;
  std::optional<std::uint32_t> duration_seconds;
};

// AWS_WEB_IDENTITY_TOKEN_FILE, AWS_ROLE_ARN [, AWS_ROLE_SESSION_NAME] read at each call, or
// fixed settings (a profile's web_identity_token_file); "WebIdentityToken". STS is reached at
// environment.sts_endpoint when set, else the region's endpoint.
std::shared_ptr<const CredentialsProvider> web_identity_provider(std::optional<WebIdentitySettings> fixed,
                                                                 std::string region, ProviderEnvironment environment);

// The container endpoint's URL: AWS_CONTAINER_CREDENTIALS_RELATIVE_URI on 169.254.170.2, else
// AWS_CONTAINER_CREDENTIALS_FULL_URI when it is https or names a loopback host; none when
// neither is set; InvalidConfiguration for a full URI that is refused.
std::expected<std::optional<std::string>, CredentialsFailure> container_endpoint_url(
    const ProviderEnvironment& environment);

// The container endpoint (ECS task role, or a loopback credentials server), with
// AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE or AWS_CONTAINER_AUTHORIZATION_TOKEN; "EcsContainer".
std::shared_ptr<const CredentialsProvider> container_provider(ProviderEnvironment environment);

// The base URL of the instance metadata service: AWS_EC2_METADATA_SERVICE_ENDPOINT, else by
// AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE ("IPv6": http://[fd00:ec2::254]) http://169.254.169.254.
std::string imds_endpoint(const ProviderEnvironment& environment);
// AWS_EC2_METADATA_DISABLED is "true" (any case).
bool imds_disabled(const ProviderEnvironment& environment);

// IMDSv2: a session token (PUT), the role name, then the role's credentials; "IMDSv2".
// NotLoaded when disabled, unreachable, or when the instance has no role.
std::shared_ptr<const CredentialsProvider> imds_provider(ProviderEnvironment environment);

// The client for plain-http metadata endpoints: environment.http when it allows plain http,
// else a new client like it (or with default options) that does.
boost::asio::awaitable<std::expected<std::shared_ptr<http::HttpClient>, CredentialsFailure>> metadata_http_client(
    const ProviderEnvironment& environment);

}  // namespace qv::aws
