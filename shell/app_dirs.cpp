/*
 * Finds the per-user data and configuration directories by trying the XDG variable, then HOME,
 * then the password database. Lookups go through an injected function, so the variables can be
 * supplied without touching the process environment; nothing here creates a directory.
 */
#include "shell/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qv::shell {
namespace {

std::optional<std::filesystem::path> home_dir(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to suggest, hence the 16384-byte fallback.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry also returns 0, with found left null, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> base_dir(const EnvLookup& env, const char* variable, const char* fallback) {
  // A relative value is ignored: XDG_DATA_HOME=data with HOME=/home/u gives /home/u/.local/share.
  if (auto value = env(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value);
  }
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> app_data_dir(const EnvLookup& env) {
  auto base = base_dir(env, "XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> app_config_dir(const EnvLookup& env) {
  auto base = base_dir(env, "XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

}  // namespace qv::shell
