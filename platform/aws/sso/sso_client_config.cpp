/*
 * Builds the client settings for the OIDC and portal services. Both public builders derive a
 * default URL from the region and pass it to one shared helper, which lets a caller's endpoint
 * override it, turns signing off, and sets the common deadline and error decoder.
 */
#include "platform/aws/sso/sso_client_config.h"

#include "platform/aws/s3/aws_request_endpoint.h"
#include "platform/aws/sso/sso_rest_json.h"

namespace qv::aws::sso {

namespace {

AwsClientConfig rest_json_config(std::string service, std::string default_url, std::string region,
                                 std::optional<std::string> endpoint_url, bool allow_loopback_http) {
  AwsClientConfig c;
  c.service = std::move(service);
  c.endpoint.region = std::move(region);
  c.endpoint.url = endpoint_url ? std::move(*endpoint_url) : std::move(default_url);
  c.endpoint.allow_loopback_http = allow_loopback_http;
  c.sign = false;
  // A slow or trickling service ends the request here, retries included, so a sign-in never
  // waits on it for longer.
  c.total_timeout = kSsoRequestDeadline;
  c.read_error = rest_json_failure;
  return c;
}

}  // namespace

std::string oidc_origin(std::string_view region) {
  return "https://oidc." + std::string(region) + "." + std::string(partition_dns_suffix(region));
}

AwsClientConfig oidc_config(std::string region, std::optional<std::string> endpoint_url, bool allow_loopback_http) {
  auto url = oidc_origin(region);
  return rest_json_config("sso-oauth", std::move(url), std::move(region), std::move(endpoint_url), allow_loopback_http);
}

AwsClientConfig portal_config(std::string region, std::optional<std::string> endpoint_url, bool allow_loopback_http) {
  auto url = "https://portal.sso." + region + "." + std::string(partition_dns_suffix(region));
  return rest_json_config("sso", std::move(url), std::move(region), std::move(endpoint_url), allow_loopback_http);
}

}  // namespace qv::aws::sso
