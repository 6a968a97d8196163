// Where this run's updates come from and which file an install replaces, decided once at start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/app_dirs.h"

namespace qv::shell {

struct UpdateSource {
  std::string endpoint;
  std::string public_key;
  // None: the system's certificate store.
  std::optional<std::filesystem::path> ca_file;
  // The file an install replaces and a relaunch runs; none when it is not known.
  std::optional<std::filesystem::path> program;
};

// The desktop program takes the build's endpoint and key and its own file. The window tests link
// a build of it that reads a test service from its arguments instead.
UpdateSource update_source_at_start(const EnvLookup& env, char** argv);

}  // namespace qv::shell
