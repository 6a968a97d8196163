// The installed program file: where it is, and replacing it with new bytes in one step.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "shell/app_dirs.h"

namespace qv::shell {

// $APPIMAGE when set, else the real path of /proc/self/exe; read at start, before any update
// can rename a new file over it.
std::optional<std::filesystem::path> program_path_at_start(const EnvLookup& env);

// Writes the bytes to a new file beside the program (created exclusively), flushes it, gives it
// the program's mode, renames it over the program and flushes the folder. On failure the old
// program is whole and nothing is left beside it.
std::expected<void, std::string> replace_program_file(const std::filesystem::path& program,
                                                      std::span<const std::byte> bytes);

}  // namespace qv::shell
