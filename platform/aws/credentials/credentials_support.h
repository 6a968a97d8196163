// Small pieces shared by the credential providers: failures, settings, times and sleeps.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/aws/config/shared_config.h"
#include "platform/aws/credentials/credentials_environment.h"
#include "platform/aws/s3/aws_failure.h"
#include "platform/aws/s3/aws_request_credentials.h"

namespace qv::aws {

// An AWS request's failure as the cause of a credentials failure; its own cause comes next.
class AwsFailureCause final : public FailureCause {
 public:
  explicit AwsFailureCause(AwsFailure failure) : failure_(std::move(failure)) {}
  const AwsFailure& failure() const { return failure_; }
  std::string describe() const override;
  std::shared_ptr<const FailureCause> next() const override { return failure_.cause; }

 private:
  AwsFailure failure_;
};

CredentialsFailure credentials_failure(CredentialsFailure::Kind kind, std::string message,
                                       std::shared_ptr<const FailureCause> cause = nullptr);
inline CredentialsFailure not_loaded(std::string message) {
  return credentials_failure(CredentialsFailure::Kind::NotLoaded, std::move(message));
}
inline CredentialsFailure invalid_configuration(std::string message) {
  return credentials_failure(CredentialsFailure::Kind::InvalidConfiguration, std::move(message));
}
// A failed request: ProviderTimedOut for the client's own time-outs, else ProviderError.
CredentialsFailure request_failure(std::string message, AwsFailure failure);

// A name in double quotes, for messages.
std::string quote_name(std::string_view name);

// Trims ASCII and Unicode white space from both ends.
std::string_view trim_space(std::string_view text);

// A setting of a profile when present and not blank, trimmed.
std::optional<std::string> profile_setting(const ConfigSection& profile, std::string_view key);

// An environment variable when set and not blank, trimmed.
std::optional<std::string> env_setting(const ProviderEnvironment& environment, std::string_view name);

// "2026-12-15T08:00:00Z", with optional fractional seconds and a "Z" or "+hh:mm" offset; none
// for a time beyond what the system clock holds.
std::optional<std::chrono::system_clock::time_point> parse_iso8601(std::string_view text);

// Reads a small file whole (a token file); none when it cannot be read or exceeds max_bytes.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes = 64 * 1024);

// A leading "~/" expanded with the environment's home.
std::string expand_home(const std::string& path, const ProviderEnvironment& environment);

}  // namespace qv::aws

namespace qv::aws {

// The profile has a setting that names where its credentials come from (keys, a role, a
// process, IAM Identity Center or a web identity token); a profile of only "region" has none.
bool profile_names_credentials(const ConfigSection& profile);

}  // namespace qv::aws
