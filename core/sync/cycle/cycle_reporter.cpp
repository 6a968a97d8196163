/*
 * Publishes a running cycle's log entries and progress through the sync engine. Log entries go
 * straight out, while progress passes a throttle that compares the state and time of the last
 * published status under a mutex. The run times and the conflict count are fixed at construction
 * and repeated in each status.
 */
#include "core/sync/cycle/cycle_reporter.h"

#include "core/sync/engine/reporting.h"

namespace qv::sync {
namespace {
constexpr auto kProgressThrottle = std::chrono::milliseconds(200);
}

// last_published_ starts one interval in the past, so the first report goes out even when it is
// Scanning, the initial state. It reads clock_, which must stay declared before it.
CycleReporter::CycleReporter(std::string job_id, std::shared_ptr<SyncEngine> engine,
                             std::shared_ptr<const async::Clock> clock, std::uint32_t conflicts,
                             std::optional<std::int64_t> last_run_started_at,
                             std::optional<std::int64_t> last_success_at)
    : job_id_(std::move(job_id)),
      engine_(std::move(engine)),
      clock_(std::move(clock)),
      conflicts_(conflicts),
      last_run_started_at_(last_run_started_at),
      last_success_at_(last_success_at),
      last_published_(clock_->now() - kProgressThrottle) {}

void CycleReporter::report_cycle_log(const SyncLogEntry& entry) { publish_log_entry(*engine_, entry); }

void CycleReporter::report_cycle_progress(std::uint32_t pending, std::uint32_t in_flight) {
  const auto state = in_flight != 0 ? SyncJobState::Transferring : SyncJobState::Scanning;
  {
    std::lock_guard lock(throttle_mutex_);
    const auto now = clock_->now();
    // After a status at 1000 ms, the same state is dropped at 1150 and passes at 1200. A clock
    // reading earlier than the last publication also counts as too soon.
    if (state == last_state_ && (now < last_published_ || now - last_published_ < kProgressThrottle)) return;
    last_published_ = now;
    last_state_ = state;
  }
  // The lock is already released here, so publishing does not hold up another caller.
  SyncJobStatus status;
  status.job_id = job_id_;
  status.state = state;
  // The record's times stay on show while the run goes on, so the view never blanks them.
  status.last_run_started_at = last_run_started_at_;
  status.last_success_at = last_success_at_;
  status.pending = pending;
  status.in_flight = in_flight;
  status.conflicts = conflicts_;
  publish_job_status(*engine_, status);
}

}  // namespace qv::sync
