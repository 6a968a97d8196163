/*
 * Changes a copy of the job list and returns either the whole changed list or an error, so a
 * refused edit leaves the caller's own list as it was. Adding and updating both pass the overlap
 * check against the other jobs before the list is touched. Nothing here takes a lock or saves a
 * file.
 */
#include "core/sync/jobs/job_edits.h"

#include <algorithm>

#include "core/sync/jobs/job_dir.h"
#include "core/validate/request_fields.h"

namespace qv::sync {
namespace {

constexpr std::uint32_t kMinInterval = 60;
constexpr std::uint32_t kMaxInterval = 86400;

// Normalizing turns "/a//b/" into "/a/b/", whose last component is empty, and taking the parent
// then gives "/a/b". The root "/" has no relative part and is left alone. The work is on text
// only, so links are not followed.
std::filesystem::path by_components(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::expected<void, CoreError> check_sync_interval(std::uint32_t interval_secs) {
  if (interval_secs >= kMinInterval && interval_secs <= kMaxInterval) return {};
  return std::unexpected(
      CoreError::invalid_input("intervalSecs", "Sync runs at most once every " + std::to_string(kMinInterval) +
                                                   " seconds and at least once every " + std::to_string(kMaxInterval) +
                                                   " seconds (1 minute to 24 hours)."));
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return by_components(a) == by_components(b);
}

std::expected<JobList, CoreError> add_job_edit(JobList jobs, const StoredJob& job, const AccountIdMap& account_ids) {
  const JobLocation location{job.account_context_id, job.bucket, job.prefix, job.folder};
  // A new job has no stored entry of its own, so no id is skipped.
  if (auto free = check_job_location_overlap(location, std::nullopt, jobs, account_ids); !free) {
    return std::unexpected(std::move(free.error()));
  }
  jobs.push_back(job);
  return jobs;
}

std::expected<JobList, CoreError> update_job_edit(JobList jobs, const UpdateSyncJobRequest& request,
                                                  const std::optional<std::filesystem::path>& folder,
                                                  const AccountIdMap& account_ids, UpdatedJob& out) {
  auto found = std::ranges::find_if(jobs, [&](const StoredJob& job) { return job.job_id == request.job_id; });
  if (found == jobs.end()) return std::unexpected(sync_job_gone_error(request.job_id));
  // The changes go into a separate copy because `found` must keep the old values for the
  // comparison below, and the list must stay unchanged if a check fails.
  StoredJob edited = *found;
  if (request.bucket) edited.bucket = *request.bucket;
  if (request.prefix) edited.prefix = *request.prefix;
  // A stored value that no longer passes (a hand-edited file) blocks the edit until replaced.
  if (auto ok = validate::validate_bucket_name(edited.bucket); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = validate::validate_text_field("prefix", edited.prefix); !ok)
    return std::unexpected(std::move(ok.error()));
  if (request.direction) edited.direction = *request.direction;
  if (request.enabled) edited.enabled = *request.enabled;
  if (folder) edited.folder = *folder;
  if (request.interval_secs) edited.interval_secs = *request.interval_secs;
  // This has to run before the stored entry is overwritten. Going from "/a/b" to "/a/b/" is no
  // change of folder, but bucket and prefix are compared exactly, so "photos" to "photos/" counts.
  const bool target_changed =
      !same_folder(edited.folder, found->folder) || edited.bucket != found->bucket || edited.prefix != found->prefix;
  const JobLocation location{edited.account_context_id, edited.bucket, edited.prefix, edited.folder};
  // The list still holds the old entry, so the job's own id is skipped; otherwise it would collide
  // with itself.
  if (auto free = check_job_location_overlap(location, edited.job_id, jobs, account_ids); !free) {
    return std::unexpected(std::move(free.error()));
  }
  *found = edited;
  // `out` is set only on success, after the list has received its own copy, since the edited job
  // is moved from here.
  out = UpdatedJob{std::move(edited), target_changed};
  return jobs;
}

std::expected<JobList, CoreError> remove_job_edit(JobList jobs, std::string_view job_id) {
  const std::size_t before = jobs.size();
  // Entries sharing the id all go, and an unchanged size is how an unknown id is noticed.
  std::erase_if(jobs, [&](const StoredJob& job) { return job.job_id == job_id; });
  if (jobs.size() == before) return std::unexpected(sync_job_gone_error(job_id));
  return jobs;
}

}  // namespace qv::sync
