// Which local folders may be kept in sync.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/errors/core_error.h"
#include "core/sync/jobs/job_types.h"
#include "core/transfer/grants/grants.h"

namespace qv::sync {

// The program's own directories: the data directory, then the configuration directory if any.
std::vector<std::filesystem::path> folder_paths_to_check(const std::filesystem::path& data_dir,
                                                         const std::optional<std::filesystem::path>& config_dir);

// Refuses a path that is not text, a whole drive, or one that is, holds or lies inside one of
// `own_dirs`.
std::expected<void, CoreError> validate_sync_folder(const std::filesystem::path& path,
                                                    const std::vector<std::filesystem::path>& own_dirs);

// Before a run touches anything: the folder must still open, resolve to the path as granted
// (no link or replaced folder is followed) and be a folder. A problem is a PathRejected
// (ReservedLocation) whose text the run shows while it waits with FolderUnavailable.
std::expected<void, CoreError> preflight_sync_folder(const std::filesystem::path& folder);

// The path itself and, when it differs by components, where it leads through links: the real
// path of its nearest existing ancestor with the rest appended.
std::vector<std::filesystem::path> path_forms(const std::filesystem::path& path);

// Whether some form of one path equals, contains or lies inside some form of the other,
// comparing whole components.
bool paths_overlap(const std::vector<std::filesystem::path>& forms_of_a, const std::filesystem::path& b);

// Refuses a folder that equals, holds or lies inside the folder of a job (other than `skip`).
std::expected<void, CoreError> check_job_folder_overlap(const std::filesystem::path& folder,
                                                        const std::vector<StoredJob>& jobs,
                                                        std::optional<std::string_view> skip);

// The folder check, then no other job of the same AWS account on the same bucket with a prefix
// that begins the other. Two account contexts are the same account when `account_ids` maps both
// to the same text.
struct JobLocation {
  std::string_view account_context_id;
  std::string_view bucket;
  std::string_view prefix;
  const std::filesystem::path& folder;
};
using AccountIdMap = std::unordered_map<std::string, std::string>;
std::expected<void, CoreError> check_job_location_overlap(const JobLocation& candidate,
                                                          std::optional<std::string_view> skip,
                                                          const std::vector<StoredJob>& jobs,
                                                          const AccountIdMap& account_ids);

// A run's check against the other stored jobs: refused only when another job's folder is or lies
// in this job's folder, or another job of the same account context is or lies in its place in
// the bucket. The job inside runs; the one around it waits for the user, so no two runs share
// files.
std::expected<void, CoreError> check_run_holds_no_other_job(const StoredJob& job, const std::vector<StoredJob>& jobs);

// A Sync grant whose folder passes the checks above.
std::expected<transfer::GrantEntry, CoreError> resolve_sync_folder_grant(
    const transfer::GrantTable& grants, const std::filesystem::path& data_dir,
    const std::optional<std::filesystem::path>& config_dir, std::string_view grant_id);

}  // namespace qv::sync
