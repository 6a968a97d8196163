// Profiles with IAM Identity Center settings: the sign-in cache's access token is exchanged
// for role credentials through the portal's GetRoleCredentials.
#pragma once

#include <expected>
#include <memory>

#include "platform/aws/config/shared_config.h"
#include "platform/aws/credentials/credentials_environment.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::aws {

// The legacy form (sso_start_url and sso_region in the profile) and the sso-session form.
std::expected<std::shared_ptr<const CredentialsProvider>, CredentialsFailure> sso_profile_provider(
    const SharedConfig& config, const ConfigSection& profile, ProviderEnvironment environment);

}  // namespace qv::aws
