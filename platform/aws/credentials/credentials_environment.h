// What the credential providers of the standard chain and of shared profiles may reach: the
// process environment, the home folder, an HTTP client, and endpoint overrides for tests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/aws/config/shared_config.h"

namespace qv::aws {

namespace http {
class HttpClient;
}

struct ProviderEnvironment {
  EnvLookup env;                                   // environment variables
  std::optional<std::string> home;                 // for ~/.aws/sso/cache and "~/" paths
  std::shared_ptr<http::HttpClient> http;          // STS, IAM Identity Center, container, IMDS
  std::optional<std::string> sts_endpoint;         // replaces the regional STS endpoint
  std::optional<std::string> sso_portal_endpoint;  // replaces the regional portal endpoint
  std::optional<std::string> sso_oidc_endpoint;    // replaces the regional OIDC endpoint
  bool allow_loopback_http = false;                // plain http to loopback overrides (tests)
  // Time limit of one credential_process run; none: 60 seconds.
  std::optional<std::chrono::milliseconds> credential_process_timeout;
};

// The process's own environment and HOME, with no overrides.
ProviderEnvironment process_provider_environment(std::shared_ptr<http::HttpClient> http);

}  // namespace qv::aws
