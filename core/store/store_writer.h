// Replaces a store file so that readers see the old or the new content, never a mixture.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/store/io_error.h"

namespace qv {

// Removes whatever is at `path` (a link itself, never what it points to); nothing there is fine.
std::expected<void, IoError> remove_leftover(const std::filesystem::path& path);

// Removes every regular file directly in `dir` whose name `is_leftover` accepts; links, folders
// and anything else stay, and no link is followed (not even at `dir`). Blocking. The number
// removed.
std::size_t remove_leftovers_in(const std::filesystem::path& dir,
                                const std::function<bool(std::string_view)>& is_leftover);

// "<base>.<16 lower-case hex digits>": the exact name write_file_atomically gives a temporary.
bool is_random_temp_name(std::string_view name, std::string_view base);

// Writes `content` to a file that does not exist yet at `path`: created exclusively, never
// through a link, with `mode` (exactly, or less the umask unless `exact_mode`), flushed to disk
// and closed. On failure the file is removed; a name already taken fails with EEXIST.
// Blocking.
std::expected<void, IoError> write_new_file(const std::filesystem::path& path, std::string_view content, mode_t mode,
                                            bool exact_mode);

// Writes `content` to a fresh file named `temp` plus a random suffix (created exclusively, never
// through a link, mode 0600, flushed) and renames it over `target`, then flushes the directory.
// A leftover at `temp` itself, from an earlier crash, is removed first, and once the rename is
// done so is every regular file of `temp`'s name plus another random suffix in that folder. Both paths must share a
// directory; callers use the target's name plus ".new". Blocking: run it on the blocking pool.
// Two writes of one target must not overlap.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp, std::string_view content);

}  // namespace qv
