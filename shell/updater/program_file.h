// The installed program file: where it is, and replacing it with new bytes in one step.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "shell/app_dirs.h"
#include "shell/package_type.h"

namespace qv::shell {

// The real path of /proc/self/exe, read at start before any update can rename a new file over it.
// An AppImage build runs from inside its mounted image, so there the image file named by
// $APPIMAGE is the program, but only when this process runs from within $APPDIR: a variable
// inherited from another AppImage never picks the file an update overwrites.
std::optional<std::filesystem::path> program_path_at_start(const EnvLookup& env, PackageType built);

// Whether the file can take the place of this process: a regular file this user may run that
// starts as a program or a script does. The reason when it cannot.
std::expected<void, std::string> check_program_runs(const std::filesystem::path& program);

// Removes the hidden ".<program>.update-XXXXXX" files that an install killed while writing left
// beside the program. One that an install is writing now is held locked and stays.
void remove_leftover_updates(const std::filesystem::path& program);

// Removes leftovers first, then writes the bytes to a new file beside the program (created exclusively), flushes it,
// gives it the program's mode, renames it over the program and flushes the folder. On failure the old program is whole
// and nothing is left beside it.
std::expected<void, std::string> replace_program_file(const std::filesystem::path& program,
                                                      std::span<const std::byte> bytes);

}  // namespace qv::shell
