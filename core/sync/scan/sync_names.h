// Between a sync job's folder and its prefix: the prefix that keys are listed and cut with,
// the local path of a key, and the relative path of a local file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"

namespace qv::sync {

// The stored prefix as keys begin with it: without its trailing "/"s, then one "/", as
// file_name_to_key joins it; empty for the bucket root.
std::string sync_key_prefix(std::string_view stored_prefix);

// What file_name_to_key asks of the key `key_prefix` (as sync_key_prefix gives it) and a
// relative path of valid names make: the key's own length and characters.
std::expected<void, CoreError> check_key_text(std::string_view key_prefix, std::string_view relative);

// True when every name of the key between its "/"s can be a file or folder name here spelled
// exactly as it is: any UTF-8 name of at most 255 bytes but "", "." and "..", and never one of
// our partial-file names. Characters and device names that other systems refuse are ordinary
// names on this one.
bool key_names_hold_as_local_names(std::string_view relative_key);

// The local path of a key below the job's prefix, its names taken as they are. Refuses any key
// whose local name would differ from it: what sync downloads it must be able to upload back
// unchanged.
std::expected<std::filesystem::path, CoreError> local_path_for_sync_key(const std::filesystem::path& folder,
                                                                        std::string_view relative_key);

// What a local file's relative path must meet to sync: its key's text (check_key_text), and that
// key coming back down to that same path. The listing asks the same of every key.
std::expected<void, CoreError> check_sync_file_name(const std::filesystem::path& folder, std::string_view key_prefix,
                                                    std::string_view relative);

// The path below `folder` with its names joined by "/" ("." dropped); none when it is not below
// the folder, is the folder, or holds a name that is not UTF-8 or not a plain name.
std::optional<std::string> relative_key_path(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace qv::sync
