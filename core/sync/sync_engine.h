// The sync side of the core: stored jobs, their statuses, their run locks and the listeners.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/accounts/account_directory.h"
#include "core/transfer/grants.h"

namespace qv::sync {

enum class SyncJobState { Disabled, Idle, Scanning, Transferring, Waiting, Error };

struct StoredJob {
  std::string job_id;
  bool enabled = true;
};

struct SyncJobStatus {
  std::string job_id;
  SyncJobState state = SyncJobState::Idle;
};

// One event of the sync channel, as its JSON text.
struct SyncEvent {
  std::string json;
};

class SyncListener {
 public:
  virtual ~SyncListener() = default;
  // Answers whether the listener stays subscribed.
  virtual bool on_sync_event(const SyncEvent& event) = 0;
};

inline constexpr std::size_t kMaxSyncListeners = 16;

class SyncEngine {
 public:
  SyncEngine(std::shared_ptr<transfer::GrantTable> grants,
             std::shared_ptr<const accounts::AccountDirectory> accounts, std::filesystem::path data_dir);

  std::vector<StoredJob> stored_jobs_snapshot() const;
  SyncJobStatus job_status_snapshot(const StoredJob& job) const;

  // Adds a listener, dropping the oldest ones so that at most 16 remain; answers the status of
  // every stored job.
  std::vector<SyncJobStatus> sync_subscribe(std::shared_ptr<SyncListener> listener);
  // Sends to every listener outside the list's lock; a listener that declines is removed.
  void publish(const SyncEvent& event);
  std::size_t listener_count() const;

 private:
  std::shared_ptr<transfer::GrantTable> grants_;
  std::shared_ptr<const accounts::AccountDirectory> accounts_;
  std::filesystem::path data_dir_;
  mutable std::mutex jobs_mutex_;
  std::vector<StoredJob> jobs_;
  mutable std::mutex listeners_mutex_;
  std::deque<std::shared_ptr<SyncListener>> listeners_;
};

// The engine with the jobs of sync-jobs.json in `config_dir`; with no directory, no jobs.
std::shared_ptr<SyncEngine> load_sync_jobs(std::shared_ptr<transfer::GrantTable> grants,
                                           std::shared_ptr<const accounts::AccountDirectory> accounts,
                                           const std::filesystem::path& data_dir,
                                           const std::optional<std::filesystem::path>& config_dir);

}  // namespace qv::sync
