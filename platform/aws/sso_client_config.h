// Client configurations of the two IAM Identity Center services. Neither is signed: OIDC
// requests carry nothing but their JSON body, portal requests the access token as a header.
#pragma once

#include <optional>
#include <string>

#include "platform/aws/aws_request.h"

namespace qv::aws::sso {

// "https://oidc.{region}.amazonaws.com", or `endpoint_url` unchanged when set.
AwsClientConfig oidc_config(std::string region, std::optional<std::string> endpoint_url,
                            bool allow_loopback_http = false);

// "https://portal.sso.{region}.amazonaws.com", or `endpoint_url` unchanged when set.
AwsClientConfig portal_config(std::string region, std::optional<std::string> endpoint_url,
                              bool allow_loopback_http = false);

}  // namespace qv::aws::sso
