// How a job run ends and when the job is due next: the failure tables and the job's backoff.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/errors/core_error.h"
#include "core/sync/cycle/sync_cycle.h"
#include "core/sync/jobs/status_types.h"

namespace qv::sync {

struct RunEnd {
  enum class Kind : std::uint8_t { Completed, Waiting, Error, Gone };
  Kind kind = Kind::Gone;
  std::optional<SyncWaitingReason> reason;  // Waiting only
  std::optional<CoreError> error;           // Waiting and Error
  CycleOutcome outcome;                     // Completed only

  static RunEnd completed(CycleOutcome outcome);
  static RunEnd waiting(SyncWaitingReason reason, CoreError error);
  static RunEnd failed(CoreError error);
  static RunEnd gone();
};

// A failure before the cycle started: resolving the account or opening the S3 client.
RunEnd run_end_before_cycle(CoreError error);
// A cycle that failed.
RunEnd run_end_of_cycle(CoreError error);

// 60 s doubled per run in a row that ended Waiting (the first is 1), at most an hour.
std::chrono::seconds job_backoff(std::uint32_t consecutive_failures);

// Unix milliseconds of a monotonic instant, seen from `now`; an instant already past is now, and
// the sum saturates.
std::int64_t wall_ms_of(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now,
                        std::int64_t now_ms);

}  // namespace qv::sync
