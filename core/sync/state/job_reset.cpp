/*
 * Clears a job's stored sync state by unlinking its files one by one and handing back each error;
 * must run off the runtime thread, which load_retry_table asserts.
 */
#include "core/sync/state/job_reset.h"

#include <unistd.h>

#include <cerrno>

#include "core/sync/state/retry_table.h"

namespace qv::sync {
namespace {

std::optional<IoError> remove_file(const std::filesystem::path& path) {
  // An absent file leaves nothing to report.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return IoError::from_errno(errno);
}

}  // namespace

BaselineResetOutcome reset_job_baseline(const std::filesystem::path& job_dir) {
  BaselineResetOutcome outcome;
  outcome.baseline = remove_file(job_dir / "baseline.json");
  RetryTable table = load_retry_table(job_dir);
  outcome.retry_table = remove_file(table.path());
  return outcome;
}

}  // namespace qv::sync
