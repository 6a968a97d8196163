/*
 * Keeps the sync side's shared in-memory state and hands out copies or shared pointers to it, so
 * callers work on the results without a lock. Listeners, statuses, run-now ids, run locks and log
 * writers each have their own mutex, and no method here takes a second one while holding the
 * first. A status change passes through store_status, whose answer tells the caller whether there
 * is anything to broadcast. Stored jobs stay in the job store, which is read through snapshots.
 */
#include "core/sync/engine/sync_engine.h"

#include "base/async/async_mutex.h"
#include "base/async/notify.h"
#include "core/sync/engine/sync_log_writer.h"

namespace qv::sync {

// A null store is replaced by an empty one, because store() and stored_jobs_snapshot() dereference
// the pointer without a check.
SyncEngine::SyncEngine(std::shared_ptr<transfer::GrantTable> grants,
                       std::shared_ptr<const accounts::AccountDirectory> accounts, std::filesystem::path data_dir,
                       std::shared_ptr<SyncJobStore> store)
    : grants_(std::move(grants)),
      accounts_(std::move(accounts)),
      data_dir_(std::move(data_dir)),
      store_(store ? std::move(store) : std::make_shared<SyncJobStore>()),
      wake_(std::make_unique<async::Notify>()) {}

// Defined here because the header only forward-declares Notify, and destroying the unique_ptr that
// owns it needs the complete type.
SyncEngine::~SyncEngine() = default;

SyncJobStatus SyncEngine::job_status_snapshot(const StoredJob& job) const {
  std::lock_guard lock(statuses_mutex_);
  // A published status wins over the enabled flag; the flag decides only for a job that has no
  // entry in the map.
  if (auto it = statuses_.find(job.job_id); it != statuses_.end()) return it->second;
  SyncJobStatus status;
  status.job_id = job.job_id;
  status.state = job.enabled ? SyncJobState::Idle : SyncJobState::Disabled;
  return status;
}

std::vector<SyncJobStatus> SyncEngine::sync_subscribe(std::shared_ptr<SyncListener> listener) {
  {
    std::lock_guard lock(listeners_mutex_);
    while (listeners_.size() >= kMaxSyncListeners) listeners_.pop_front();
    listeners_.push_back(std::move(listener));
  }
  std::vector<SyncJobStatus> statuses;
  // The listener is already registered when the statuses are read, so a change landing in between
  // reaches it as an event instead of being lost. It may then see the same status twice.
  for (const StoredJob& job : stored_jobs_snapshot()) statuses.push_back(job_status_snapshot(job));
  return statuses;
}

void SyncEngine::set_tray_listener(std::shared_ptr<SyncListener> listener) {
  std::lock_guard lock(listeners_mutex_);
  tray_listener_ = std::move(listener);
}

std::size_t SyncEngine::listener_count() const {
  std::lock_guard lock(listeners_mutex_);
  return listeners_.size();
}

void SyncEngine::broadcast(const SyncEvent& event) {
  // Held across the calls, so every listener sees every event in one order.
  std::lock_guard lock(listeners_mutex_);
  // The tray listener's answer is ignored, so declining an event does not unsubscribe it. The
  // mutex is not recursive: a listener that called back into sync_subscribe or broadcast here
  // would deadlock.
  if (tray_listener_) (void)tray_listener_->on_sync_event(event);
  std::erase_if(listeners_,
                [&](const std::shared_ptr<SyncListener>& listener) { return !listener->on_sync_event(event); });
}

bool SyncEngine::store_status(const SyncJobStatus& status) {
  std::lock_guard lock(statuses_mutex_);
  // One lookup both inserts a first status and finds an existing one. Storing the same status
  // twice answers true, then false, which spares listeners a repeated event.
  auto [it, inserted] = statuses_.try_emplace(status.job_id, status);
  if (inserted) return true;
  if (it->second == status) return false;
  it->second = status;
  return true;
}

void SyncEngine::remove_status(std::string_view job_id) {
  std::lock_guard lock(statuses_mutex_);
  if (auto it = statuses_.find(job_id); it != statuses_.end()) statuses_.erase(it);
}

// Only marks the id, and marking it twice leaves one entry. The scheduler is not woken here; that
// goes through wake_signal().
void SyncEngine::add_run_now(std::string_view job_id) {
  std::lock_guard lock(run_now_mutex_);
  if (!run_now_.contains(job_id)) run_now_.emplace(job_id);
}

bool SyncEngine::run_now_contains(std::string_view job_id) const {
  std::lock_guard lock(run_now_mutex_);
  return run_now_.contains(job_id);
}

// Finding and erasing under one lock means that of two concurrent callers only one gets true for a
// single request.
bool SyncEngine::take_run_now(std::string_view job_id) {
  std::lock_guard lock(run_now_mutex_);
  auto it = run_now_.find(job_id);
  if (it == run_now_.end()) return false;
  run_now_.erase(it);
  return true;
}

// Callers share ownership of the mutex, so it outlives its map entry while someone still holds the
// pointer. After drop_run_lock the next call makes a new mutex that does not exclude holders of
// the old one, so drop it only when no run needs it.
std::shared_ptr<async::AsyncMutex> SyncEngine::run_lock(std::string_view job_id) {
  std::lock_guard lock(run_locks_mutex_);
  auto it = run_locks_.find(job_id);
  if (it == run_locks_.end()) it = run_locks_.emplace(std::string(job_id), std::make_shared<async::AsyncMutex>()).first;
  return it->second;
}

void SyncEngine::drop_run_lock(std::string_view job_id) {
  std::lock_guard lock(run_locks_mutex_);
  if (auto it = run_locks_.find(job_id); it != run_locks_.end()) run_locks_.erase(it);
}

std::size_t SyncEngine::run_lock_count() const {
  std::lock_guard lock(run_locks_mutex_);
  return run_locks_.size();
}

std::shared_ptr<SyncEngine> load_sync_jobs(std::shared_ptr<transfer::GrantTable> grants,
                                           std::shared_ptr<const accounts::AccountDirectory> accounts,
                                           const std::filesystem::path& data_dir,
                                           const std::optional<std::filesystem::path>& jobs_dir,
                                           std::shared_ptr<JobsFileOps> ops) {
  return std::make_shared<SyncEngine>(std::move(grants), std::move(accounts), data_dir,
                                      load_jobs_store(jobs_dir, std::move(ops)));
}

void SyncEngine::set_log_writer(std::shared_ptr<SyncLogWriter> writer) {
  std::lock_guard lock(log_writers_mutex_);
  log_writers_.insert_or_assign(writer->job_id(), std::move(writer));
}

void SyncEngine::clear_log_writer(const SyncLogWriter& writer) {
  std::lock_guard lock(log_writers_mutex_);
  // Comparing addresses keeps a newer writer registered under the same job id when an older one is
  // cleared late.
  if (auto it = log_writers_.find(writer.job_id()); it != log_writers_.end() && it->second.get() == &writer) {
    log_writers_.erase(it);
  }
}

std::shared_ptr<SyncLogWriter> SyncEngine::log_writer(std::string_view job_id) const {
  std::lock_guard lock(log_writers_mutex_);
  auto it = log_writers_.find(job_id);
  return it == log_writers_.end() ? nullptr : it->second;
}

// Copies the pointers so that flush_job_logs can await each writer without holding the mutex. The
// map gives them no particular order.
std::vector<std::shared_ptr<SyncLogWriter>> SyncEngine::log_writers() const {
  std::lock_guard lock(log_writers_mutex_);
  std::vector<std::shared_ptr<SyncLogWriter>> writers;
  writers.reserve(log_writers_.size());
  for (const auto& [job_id, writer] : log_writers_) writers.push_back(writer);
  return writers;
}

}  // namespace qv::sync
