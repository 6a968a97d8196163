/*
 * Maps a job id to the directory for its files, makes fresh ids, and builds the error for an id
 * that no stored job has. An id becomes one path component, so its length and characters are
 * checked before it is joined to the data directory.
 */
#include "core/sync/jobs/job_dir.h"

#include <algorithm>

#include "core/accounts/model/add_account_ids.h"
#include "core/log/log.h"

namespace qv::sync {
namespace {

bool usable_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<std::filesystem::path, CoreError> sync_job_dir(const std::filesystem::path& data_dir,
                                                             std::string_view job_id) {
  // An id like "../x" fails on its dots and slash. The empty test is needed because all_of accepts
  // an empty range.
  if (job_id.empty() || job_id.size() > 64 || !std::ranges::all_of(job_id, usable_id_char)) {
    QV_WARN("quorvane_core::sync", "a sync job id is not a usable directory name");
    return std::unexpected(CoreError::invalid_input("jobId", "That is not a sync job this build can read."));
  }
  return data_dir / "sync" / std::string(job_id);
}

std::string new_sync_job_id() {
  // The result has 5 + 32 = 37 characters, all of which sync_job_dir accepts.
  std::string uuid = accounts::random_uuid_v4();
  std::erase(uuid, '-');
  return "sync-" + uuid;
}

CoreError sync_job_gone_error(std::string_view job_id) {
  return CoreError::invalid_input("jobId",
                                  "Sync job " + std::string(job_id) + " no longer exists. Reload the sync list.");
}

}  // namespace qv::sync
