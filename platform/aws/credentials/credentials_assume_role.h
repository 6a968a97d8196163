// AssumeRole over a source provider: the role hop of a profile's role_arn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/aws/credentials/credentials_environment.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::aws {

struct AssumeRoleSettings {
  std::string role_arn;
  std::string role_session_name;  // empty: a generated name
  std::optional<std::string> external_id;
  std::optional<std::uint32_t> duration_seconds;
  std::string profile_name;  // for messages
};

// Each call asks `source` for credentials, then STS (environment.sts_endpoint when set, else
// the region's endpoint) for the role's; the answer carries the name "AssumeRoleProvider".
std::shared_ptr<const CredentialsProvider> assume_role_provider(std::shared_ptr<const CredentialsProvider> source,
                                                                AssumeRoleSettings settings, std::string region,
                                                                ProviderEnvironment environment);

}  // namespace qv::aws
