// Where the accounts code reaches STS, and the STS client made from it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/aws/credentials/credentials_provider.h"
#include "platform/aws/s3/aws_request.h"

namespace qv::accounts {

struct StsFactory {
  std::optional<std::string> region;
  // None: the AWS client's standard STS endpoint for the region.
  std::optional<std::string> endpoint;
  // The transport every client made from this factory sends through.
  std::shared_ptr<aws::http::HttpClient> http;
};

// An STS client with the factory's region and endpoint whose credentials come from `handle`'s
// provider through a fresh cache partition. Never fails; a bad endpoint fails the request.
aws::AwsClient sts_client_config(const StsFactory& sts, const aws::SharedCredentialsProvider& handle);

// For logs only: StsFactory { region: ..., endpoint: ... }.
std::string sts_factory_debug_string(const StsFactory& sts);

}  // namespace qv::accounts
