// credential_process: an external program that prints credentials as JSON (Version 1).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aws/credentials/credentials_provider.h"

namespace qv::aws {

inline constexpr std::chrono::milliseconds kCredentialProcessTimeout{std::chrono::seconds(60)};

// Shell-style words (quotes, backslashes) without a shell; none for unbalanced quotes or a
// trailing backslash.
std::optional<std::vector<std::string>> split_command_line(std::string_view command);

// The program's Version 1 JSON output as credentials ("CredentialProcess"). Failure messages
// name the profile and what is wrong, never the output.
ProvideResult parse_credential_process_output(std::string_view output, std::string_view profile_name);

// Runs the command (split as above, found through PATH, stdin from /dev/null, no other
// descriptor inherited but stderr) on every call, ending it after `timeout`.
std::shared_ptr<const CredentialsProvider> credential_process_provider(
    std::string command, std::string profile_name, std::chrono::milliseconds timeout = kCredentialProcessTimeout);

}  // namespace qv::aws
