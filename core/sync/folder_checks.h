// Which local folders may be kept in sync, and the user texts of local file-system failures.
// Built into qv_transfer, which registers grants with them and which qv_sync links.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors/core_error.h"
#include "core/store/store_writer.h"
#include "core/transfer/grants.h"

namespace qv::sync {

// The program's own directories: the data directory, then the configuration directory if any.
std::vector<std::filesystem::path> folder_paths_to_check(const std::filesystem::path& data_dir,
                                                         const std::optional<std::filesystem::path>& config_dir);

// Refuses a path that is not text, a whole drive, or one that is, holds or lies inside one of
// `own_dirs`.
std::expected<void, CoreError> validate_sync_folder(const std::filesystem::path& path,
                                                    const std::vector<std::filesystem::path>& own_dirs);

CoreError io_error_message(const IoError& error, const std::filesystem::path& path);

// A Sync grant whose folder passes the checks above.
std::expected<transfer::GrantEntry, CoreError> resolve_sync_folder_grant(
    const transfer::GrantTable& grants, const std::filesystem::path& data_dir,
    const std::optional<std::filesystem::path>& config_dir, std::string_view grant_id);

}  // namespace qv::sync
