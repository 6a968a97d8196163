// Where a sync job keeps its files, and the ids of new jobs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"

namespace qv::sync {

// <data dir>/sync/<jobId>, for an id of 1 to 64 ASCII letters, digits, "-" and "_". Creates
// nothing.
std::expected<std::filesystem::path, CoreError> sync_job_dir(const std::filesystem::path& data_dir,
                                                             std::string_view job_id);

// "sync-" and 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string new_sync_job_id();

// "Sync job <jobId> no longer exists. Reload the sync list." on the field "jobId".
CoreError sync_job_gone_error(std::string_view job_id);

}  // namespace qv::sync
