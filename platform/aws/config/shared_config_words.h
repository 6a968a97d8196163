// Words of a text split the way a POSIX shell (or Python's shlex) splits them, without any
// expansion: section names such as [profile "my name"] and credential_process commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::aws {

// Unbalanced quotes or a trailing backslash: none.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

}  // namespace qv::aws
