// The standard credential chain: environment variables, the shared profile, web identity,
// the container endpoint, then the instance metadata service (IMDSv2).
#pragma once

#include <optional>
#include <string>

#include "platform/aws/credentials/credentials_environment.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::aws {

// The loaded configuration's provider handle, or none when the configuration gives none.
// This implementation reads and fetches nothing here and always gives a new handle: finding
// nothing anywhere is the NotLoaded failure of its first resolve, and unreadable or malformed
// config files an InvalidConfiguration failure naming file and line.
std::optional<SharedCredentialsProvider> load_default_credentials_chain(std::optional<std::string> region,
                                                                        ProviderEnvironment environment);

}  // namespace qv::aws
