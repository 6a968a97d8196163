// The sync side of the core: the stored jobs, their live statuses, the listeners of the sync
// channel, the run-now set with the scheduler's wake signal, and the per-job run locks.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/accounts/registry/account_directory.h"
#include "core/sync/jobs/job_store.h"
#include "core/sync/jobs/job_types.h"
#include "core/sync/jobs/status_types.h"
#include "core/sync/jobs/sync_event.h"
#include "core/transfer/grants/grants.h"

namespace qv::async {
class AsyncMutex;
class Notify;
}  // namespace qv::async

namespace qv::sync {

class SyncLogWriter;

class SyncListener {
 public:
  virtual ~SyncListener() = default;
  // Gets its own copy of the event; answers whether the listener stays subscribed. Called with
  // the listener list locked: hand the event on, never reach back into the engine.
  virtual bool on_sync_event(SyncEvent event) = 0;
};

inline constexpr std::size_t kMaxSyncListeners = 16;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class SyncEngine {
 public:
  SyncEngine(std::shared_ptr<transfer::GrantTable> grants, std::shared_ptr<const accounts::AccountDirectory> accounts,
             std::filesystem::path data_dir, std::shared_ptr<SyncJobStore> store);
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  SyncJobStore& store() const { return *store_; }
  const std::shared_ptr<SyncJobStore>& shared_store() const { return store_; }
  const std::shared_ptr<const accounts::AccountDirectory>& accounts() const { return accounts_; }

  // A copy of the stored list, in stored order.
  std::vector<StoredJob> stored_jobs_snapshot() const { return store_->snapshot(); }
  // The job's published status, or the default one (Idle or Disabled by its flag).
  SyncJobStatus job_status_snapshot(const StoredJob& job) const;

  // Adds a channel listener, dropping the oldest while 16 or more are held, then answers the
  // status of every stored job.
  std::vector<SyncJobStatus> sync_subscribe(std::shared_ptr<SyncListener> listener);
  // The shell's tray listener: held apart from the channel listeners, never evicted or dropped.
  void set_tray_listener(std::shared_ptr<SyncListener> listener);
  std::size_t listener_count() const;

  // Calls every listener in order under the list's lock, each with its own copy; channel
  // listeners that decline are dropped.
  void broadcast(const SyncEvent& event);
  // Stores the status unless it equals the stored one; answers whether it changed. The caller
  // broadcasts (publish_job_status does both).
  bool store_status(const SyncJobStatus& status);
  void remove_status(std::string_view job_id);

  // The run-now set and the scheduler's wake signal.
  void add_run_now(std::string_view job_id);
  bool run_now_contains(std::string_view job_id) const;
  // Removes the id; answers whether it was there.
  bool take_run_now(std::string_view job_id);
  async::Notify& wake_signal() const { return *wake_; }

  // The job's run lock, made on first use and kept until drop_run_lock.
  std::shared_ptr<async::AsyncMutex> run_lock(std::string_view job_id);
  void drop_run_lock(std::string_view job_id);
  std::size_t run_lock_count() const;

  // The log writer of each job's running cycle (a job runs one cycle at a time).
  void set_log_writer(std::shared_ptr<SyncLogWriter> writer);
  // Forgets the job's writer only if it is this one.
  void clear_log_writer(const SyncLogWriter& writer);
  std::shared_ptr<SyncLogWriter> log_writer(std::string_view job_id) const;
  std::vector<std::shared_ptr<SyncLogWriter>> log_writers() const;

 private:
  std::shared_ptr<transfer::GrantTable> grants_;
  std::shared_ptr<const accounts::AccountDirectory> accounts_;
  std::filesystem::path data_dir_;
  std::shared_ptr<SyncJobStore> store_;

  mutable std::mutex listeners_mutex_;
  std::deque<std::shared_ptr<SyncListener>> listeners_;
  std::shared_ptr<SyncListener> tray_listener_;

  mutable std::mutex statuses_mutex_;
  std::unordered_map<std::string, SyncJobStatus, TextHash, std::equal_to<>> statuses_;

  mutable std::mutex run_now_mutex_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> run_now_;
  std::unique_ptr<async::Notify> wake_;

  mutable std::mutex run_locks_mutex_;
  std::unordered_map<std::string, std::shared_ptr<async::AsyncMutex>, TextHash, std::equal_to<>> run_locks_;

  mutable std::mutex log_writers_mutex_;
  std::unordered_map<std::string, std::shared_ptr<SyncLogWriter>, TextHash, std::equal_to<>> log_writers_;
};

// The engine over sync-jobs.json in `jobs_dir` (none: jobs kept in memory only).
std::shared_ptr<SyncEngine> load_sync_jobs(std::shared_ptr<transfer::GrantTable> grants,
                                           std::shared_ptr<const accounts::AccountDirectory> accounts,
                                           const std::filesystem::path& data_dir,
                                           const std::optional<std::filesystem::path>& jobs_dir,
                                           std::shared_ptr<JobsFileOps> ops = nullptr);

}  // namespace qv::sync
