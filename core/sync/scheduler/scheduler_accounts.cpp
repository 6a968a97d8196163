/*
 * Carries account changes over to the jobs that use the account. A connect edits the timing table
 * and wakes the scheduler, whose next pass starts the jobs; a removal cancels the tokens that runs
 * have registered in active_runs. Each function does its logging and waking after its lock is
 * released.
 */
#include "core/sync/scheduler/scheduler_accounts.h"

#include <string>
#include <vector>

#include "base/async/notify.h"
#include "core/log/log.h"

namespace qv::sync {
namespace {
constexpr std::string_view kAccountEventsTarget = "quorvane_core::sync::scheduler";
}

void wake_jobs_of_account(SyncScheduler& scheduler, std::string_view account_context_id) {
  const std::vector<StoredJob> jobs = scheduler.engine->stored_jobs_snapshot();
  const auto now = scheduler.clock->now();
  bool woke = false;
  {
    std::lock_guard lock(scheduler.timing_mutex);
    for (const StoredJob& job : jobs) {
      if (!job.enabled || job.account_context_id != account_context_id) continue;
      auto it = scheduler.timing.find(job.job_id);
      if (it == scheduler.timing.end()) continue;  // not seen yet: the first pass runs it anyway
      JobTiming& timing = it->second;
      // No record means a run holds it, so only a note is left, which run_sync_job reads when it
      // gives the record back.
      if (!timing.record) {
        timing.account_connected_during_run = true;
      } else if (timing.waits_for_account) {
        timing.next_run_at = now;
        woke = true;
      }
    }
  }
  // Jobs noted during a run need no wake-up here.
  if (!woke) return;
  QV_DEBUG(kAccountEventsTarget, "an account was connected; its waiting sync jobs run now",
           log::field("context", std::string(account_context_id)));
  scheduler.engine->wake_signal().notify_waiters();
}

void stop_runs_of_account(SyncScheduler& scheduler, std::string_view account_context_id) {
  std::vector<std::string> stopped;
  {
    std::lock_guard lock(scheduler.active_runs_mutex);
    for (auto& [job_id, run] : scheduler.active_runs) {
      if (run.account_context_id != account_context_id) continue;
      // The entry stays in the map; the run takes it out itself when it ends.
      run.account_removed.cancel();
      stopped.push_back(job_id);
    }
  }
  for (const std::string& job_id : stopped) {
    QV_INFO(kAccountEventsTarget, "a sync job's account was removed; its run stops", log::field("job_id", job_id));
  }
}

}  // namespace qv::sync
