// Where the program keeps its data and its configuration.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::shell {

inline constexpr std::string_view kAppIdentifier = "com.quorvane.desktop";

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_environment();

// XDG_DATA_HOME when set, non-empty and absolute, else ~/.local/share; with the identifier
// appended. None when there is no home directory either.
std::optional<std::filesystem::path> app_data_dir(const EnvLookup& env);
// The same rule with XDG_CONFIG_HOME and ~/.config.
std::optional<std::filesystem::path> app_config_dir(const EnvLookup& env);

}  // namespace qv::shell
