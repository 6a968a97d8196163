#include "core/accounts/connect/sts_factory.h"

#include "platform/aws/sts/sts_requests.h"

namespace qv::accounts {
namespace {

// STS answers for every region at its global endpoint; a region is still needed to sign.
constexpr const char* kFallbackStsRegion = "us-east-1";

std::string optional_debug(const std::optional<std::string>& value) {
  return value ? "Some(\"" + *value + "\")" : std::string("None");
}

}  // namespace

aws::AwsClient sts_client_config(const StsFactory& sts, const aws::SharedCredentialsProvider& handle) {
  // A test endpoint may be plain http, which the endpoint layer allows for loopback hosts only.
  const bool loopback_http = sts.endpoint.has_value();
  aws::AwsClientConfig config =
      aws::sts::sts_config(sts.region.value_or(kFallbackStsRegion), sts.endpoint, loopback_http);
  aws::SharedCredentialsProvider fresh(handle.provider_ptr());
  return aws::AwsClient(sts.http, std::move(config), fresh.as_source());
}

std::string sts_factory_debug_string(const StsFactory& sts) {
  return "StsFactory { region: " + optional_debug(sts.region) + ", endpoint: " + optional_debug(sts.endpoint) + " }";
}

}  // namespace qv::accounts
