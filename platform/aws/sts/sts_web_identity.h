// STS AssumeRoleWithWebIdentity: sent unsigned, the web identity token is the proof.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/sts/sts_requests.h"

namespace qv::aws::sts {

struct AssumeRoleWithWebIdentityRequest {
  std::string role_arn;
  std::string role_session_name;
  std::string web_identity_token;
  std::optional<std::uint32_t> duration_seconds;
  AssumeRoleWithWebIdentityRequest() = default;
  AssumeRoleWithWebIdentityRequest(const AssumeRoleWithWebIdentityRequest&) = default;
  AssumeRoleWithWebIdentityRequest(AssumeRoleWithWebIdentityRequest&&) noexcept = default;
  AssumeRoleWithWebIdentityRequest& operator=(const AssumeRoleWithWebIdentityRequest&) = default;
  AssumeRoleWithWebIdentityRequest& operator=(AssumeRoleWithWebIdentityRequest&&) noexcept = default;
  ~AssumeRoleWithWebIdentityRequest();
};

// POSTs the form to the STS endpoint of `config` (its service must be "sts") with the
// config's retries (throttling, 5xx, transient transport failures, IDPCommunicationError).
boost::asio::awaitable<Result<AssumedCredentials>> assume_role_with_web_identity(
    std::shared_ptr<http::HttpClient> http, AwsClientConfig config, AssumeRoleWithWebIdentityRequest request,
    AwsClientHooks hooks = {});

}  // namespace qv::aws::sts
