// The INI dialect of the shared AWS files, one file at a time.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/aws/config/shared_config.h"

namespace qv::aws {

// Sections in file order, with the keys of a [DEFAULT] section copied into
// every section that lacks them.
using IniSections = std::vector<std::pair<std::string, ConfigSection>>;

std::expected<IniSections, ConfigError> parse_ini(std::string_view text, std::string_view path);

}  // namespace qv::aws
