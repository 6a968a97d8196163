// What the scheduler keeps of a job between its runs, in memory only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/sync/jobs/status_types.h"

namespace qv::sync {

// (kind, path) pairs already written to the job's log, so a lasting problem is logged once.
using ReportedSet = std::set<std::pair<SyncLogKind, std::string>, std::less<>>;

struct JobRunRecord {
  std::optional<std::int64_t> last_run_started_at;
  std::optional<std::int64_t> last_run_finished_at;
  std::optional<std::int64_t> last_success_at;
  ReportedSet reported;
  std::uint32_t conflicts = 0;             // since the program started; saturating
  std::uint32_t consecutive_failures = 0;  // runs in a row that ended Waiting; saturating
};

}  // namespace qv::sync
