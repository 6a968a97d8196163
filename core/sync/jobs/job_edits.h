// The changes the sync commands make to the stored list, each run on the store's copy under
// the jobs mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors/core_error.h"
#include "core/sync/jobs/folder_checks.h"
#include "core/sync/jobs/job_requests.h"
#include "core/sync/jobs/job_types.h"

namespace qv::sync {

using JobList = std::vector<StoredJob>;

// 60 to 86400 seconds.
std::expected<void, CoreError> check_sync_interval(std::uint32_t interval_secs);

// Whether two folders are the same by whole components (a trailing or doubled "/" aside).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Appends the job unless it overlaps a stored one.
std::expected<JobList, CoreError> add_job_edit(JobList jobs, const StoredJob& job, const AccountIdMap& account_ids);

struct UpdatedJob {
  StoredJob job;
  bool target_changed = false;
};
// Replaces the job in place with the request's settings; `out` receives the edited job.
std::expected<JobList, CoreError> update_job_edit(JobList jobs, const UpdateSyncJobRequest& request,
                                                  const std::optional<std::filesystem::path>& folder,
                                                  const AccountIdMap& account_ids, UpdatedJob& out);

std::expected<JobList, CoreError> remove_job_edit(JobList jobs, std::string_view job_id);

}  // namespace qv::sync
