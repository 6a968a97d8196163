/*
 * Holds the stored jobs and the event listeners, each behind its own mutex; the two are not held
 * together. Readers copy under the lock and work on the copy, so publish can call listeners
 * without blocking a subscription.
 */
#include "core/sync/sync_engine.h"

#include <algorithm>

namespace qv::sync {

SyncEngine::SyncEngine(std::shared_ptr<transfer::GrantTable> grants,
                       std::shared_ptr<const accounts::AccountDirectory> accounts, std::filesystem::path data_dir)
    : grants_(std::move(grants)), accounts_(std::move(accounts)), data_dir_(std::move(data_dir)) {}

std::vector<StoredJob> SyncEngine::stored_jobs_snapshot() const {
  std::lock_guard lock(jobs_mutex_);
  return jobs_;
}

SyncJobStatus SyncEngine::job_status_snapshot(const StoredJob& job) const {
  return SyncJobStatus{job.job_id, job.enabled ? SyncJobState::Idle : SyncJobState::Disabled};
}

std::vector<SyncJobStatus> SyncEngine::sync_subscribe(std::shared_ptr<SyncListener> listener) {
  {
    std::lock_guard lock(listeners_mutex_);
    while (listeners_.size() >= kMaxSyncListeners) listeners_.pop_front();
    // Added before the statuses are read, so an event published in between reaches the new
    // listener too.
    listeners_.push_back(std::move(listener));
  }
  std::vector<SyncJobStatus> statuses;
  for (const StoredJob& job : stored_jobs_snapshot()) statuses.push_back(job_status_snapshot(job));
  return statuses;
}

void SyncEngine::publish(const SyncEvent& event) {
  std::vector<std::shared_ptr<SyncListener>> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    // The copied pointers keep the listeners alive during the calls, even if one is dropped from
    // the list meanwhile.
    targets.assign(listeners_.begin(), listeners_.end());
  }
  std::vector<std::shared_ptr<SyncListener>> gone;
  for (const auto& listener : targets) {
    SyncEvent copy = event;
    if (!listener->on_sync_event(copy)) gone.push_back(listener);
  }
  if (gone.empty()) return;
  std::lock_guard lock(listeners_mutex_);
  // Matched by pointer, as the list may have changed since the copy: one already gone is simply
  // not found, and one subscribed twice loses both places.
  std::erase_if(listeners_, [&](const auto& l) { return std::ranges::find(gone, l) != gone.end(); });
}

std::size_t SyncEngine::listener_count() const {
  std::lock_guard lock(listeners_mutex_);
  return listeners_.size();
}

std::shared_ptr<SyncEngine> load_sync_jobs(std::shared_ptr<transfer::GrantTable> grants,
                                           std::shared_ptr<const accounts::AccountDirectory> accounts,
                                           const std::filesystem::path& data_dir,
                                           const std::optional<std::filesystem::path>& /*config_dir*/) {
  // Jobs are created and stored by the sync job commands; until they exist there is no
  // sync-jobs.json to read, and an existing one is left untouched.
  return std::make_shared<SyncEngine>(std::move(grants), std::move(accounts), data_dir);
}

}  // namespace qv::sync
