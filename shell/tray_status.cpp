/*
 * Turns the sync engine's jobs into the one line the tray shows. Each job's state is read and
 * counted into a SyncSummary, and the most pressing non-zero count picks the text. The last text
 * is kept in TrayShell so that callers can skip an update that would change nothing.
 */
#include "shell/tray_status.h"

namespace qv::shell {

SyncSummary summarise_jobs(const std::vector<sync::StoredJob>& jobs, const std::vector<sync::SyncJobState>& states) {
  SyncSummary summary;
  for (std::size_t i = 0; i < jobs.size() && i < states.size(); ++i) {
    // Counted apart from the state: an enabled job in Error adds to both enabled and
    // need_attention.
    if (jobs[i].enabled) ++summary.enabled;
    switch (states[i]) {
      case sync::SyncJobState::Error:
        ++summary.need_attention;
        break;
      case sync::SyncJobState::Scanning:
      case sync::SyncJobState::Transferring:
        ++summary.syncing;
        break;
      case sync::SyncJobState::Waiting:
        ++summary.waiting;
        break;
      case sync::SyncJobState::Idle:
      case sync::SyncJobState::Disabled:
        break;
    }
  }
  return summary;
}

SyncSummary sync_summary(const sync::SyncEngine& engine) {
  std::vector<sync::StoredJob> jobs = engine.stored_jobs_snapshot();
  std::vector<sync::SyncJobState> states;
  states.reserve(jobs.size());
  for (const sync::StoredJob& job : jobs) states.push_back(engine.job_status_snapshot(job).state);
  return summarise_jobs(jobs, states);
}

// The first non-zero count wins: one job in error and two transferring read "1 need attention".
std::string tray_status_text(const SyncSummary& summary) {
  if (summary.need_attention != 0) return std::to_string(summary.need_attention) + " need attention";
  if (summary.syncing != 0) return "Syncing " + std::to_string(summary.syncing);
  if (summary.waiting != 0) return std::to_string(summary.waiting) + " waiting";
  if (summary.enabled != 0) return "Idle";
  return "No sync jobs";
}

bool remember_tray_status(TrayShell& tray, const std::string& text) {
  // Comparing and storing under one lock lets just one of several callers with the same new text
  // get true.
  std::lock_guard lock(tray.status_mutex);
  if (tray.last_status == text) return false;
  tray.last_status = text;
  return true;
}

}  // namespace qv::shell
