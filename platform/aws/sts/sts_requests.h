// STS Query requests: GetCallerIdentity and AssumeRole.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/aws/s3/aws_failure.h"
#include "platform/aws/s3/aws_request.h"

namespace qv::aws::sts {

// More than any STS answer holds: credentials, a session token and the assumed role's names.
inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

template <class T>
using Result = std::expected<T, AwsFailure>;

// A client configuration for STS: the region's endpoint, or `endpoint_url` when set.
AwsClientConfig sts_config(std::string region, std::optional<std::string> endpoint_url,
                           bool allow_loopback_http = false);

struct CallerIdentity {
  std::string account;
  std::string arn;
  std::string user_id;
};
boost::asio::awaitable<Result<CallerIdentity>> get_caller_identity(const AwsClient& client);

struct AssumeRoleRequest {
  std::string role_arn;
  std::string role_session_name;
  std::optional<std::uint32_t> duration_seconds;
  std::optional<std::string> external_id;
  std::optional<std::string> serial_number;  // MFA device
  std::optional<std::string> token_code;     // MFA code
  ~AssumeRoleRequest();                      // wipes the external id and the code; copies wipe their own
};
struct AssumedCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  std::string expiration;  // ISO 8601 as sent
  std::string assumed_role_arn;
  std::string assumed_role_id;
  AssumedCredentials() = default;
  AssumedCredentials(const AssumedCredentials&) = default;
  AssumedCredentials(AssumedCredentials&&) noexcept = default;
  AssumedCredentials& operator=(const AssumedCredentials&) = default;
  AssumedCredentials& operator=(AssumedCredentials&&) noexcept = default;
  ~AssumedCredentials();
};
// Sent once: an MFA code may be used only one time.
boost::asio::awaitable<Result<AssumedCredentials>> assume_role(const AwsClient& client, AssumeRoleRequest request);

}  // namespace qv::aws::sts
