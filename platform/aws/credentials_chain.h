// The standard credential chain: environment variables, the shared profile, web identity,
// the container endpoint, then the instance metadata service (IMDSv2).
#pragma once

#include <optional>
#include <string>

#include "platform/aws/credentials_environment.h"
#include "platform/aws/credentials_provider.h"

namespace qv::aws {

// The loaded configuration's provider handle, or none when the configuration gives none.
std::optional<SharedCredentialsProvider> load_default_credentials_chain(std::optional<std::string> region,
                                                                        ProviderEnvironment environment);

}  // namespace qv::aws
