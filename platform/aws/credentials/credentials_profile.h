// The credentials provider of one named profile of the shared config and credentials files.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/aws/config/shared_config.h"
#include "platform/aws/credentials/credentials_environment.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::aws {

// Static keys, role_arn with source_profile or credential_source, credential_process, or
// IAM Identity Center settings. A profile that names nothing usable, or a loop of
// source_profile references, is refused with the InvalidConfiguration kind.
std::expected<std::shared_ptr<const CredentialsProvider>, CredentialsFailure> profile_credentials_provider(
    const SharedConfig& config, std::string_view profile_name, std::optional<std::string> region,
    ProviderEnvironment environment);

}  // namespace qv::aws
