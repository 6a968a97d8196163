// Client configurations of the two IAM Identity Center services. Neither is signed: OIDC
// requests carry nothing but their JSON body, portal requests the access token as a header.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/aws/s3/aws_request.h"

namespace qv::aws::sso {

// How long one request of either service may take, every attempt and back-off included.
inline constexpr std::chrono::seconds kSsoRequestDeadline{30};

// The region's OIDC origin, "https://oidc.{region}.{partition DNS suffix}", with no path.
std::string oidc_origin(std::string_view region);

// oidc_origin of the region, or `endpoint_url` unchanged when set.
AwsClientConfig oidc_config(std::string region, std::optional<std::string> endpoint_url,
                            bool allow_loopback_http = false);

// "https://portal.sso.{region}.{partition DNS suffix}", or `endpoint_url` unchanged when set.
AwsClientConfig portal_config(std::string region, std::optional<std::string> endpoint_url,
                              bool allow_loopback_http = false);

}  // namespace qv::aws::sso
