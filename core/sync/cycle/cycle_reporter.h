// How a running cycle tells the sync channel about its log entries and its progress.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/clock.h"
#include "core/sync/jobs/status_types.h"

namespace qv::sync {

class SyncEngine;

class CycleReporter {
 public:
  // `record_times` are the run record's start and success times, which progress statuses keep.
  CycleReporter(std::string job_id, std::shared_ptr<SyncEngine> engine, std::shared_ptr<const async::Clock> clock,
                std::uint32_t conflicts, std::optional<std::int64_t> last_run_started_at,
                std::optional<std::int64_t> last_success_at);

  const std::string& job_id() const { return job_id_; }
  SyncEngine& engine() const { return *engine_; }

  // Sends an entry the log has numbered as LogAppended; writes nothing to disk.
  void report_cycle_log(const SyncLogEntry& entry);
  // Scanning or Transferring (when anything is in flight): a change of state at once, the same
  // state at most every 200 ms.
  void report_cycle_progress(std::uint32_t pending, std::uint32_t in_flight);

 private:
  std::string job_id_;
  std::shared_ptr<SyncEngine> engine_;
  std::shared_ptr<const async::Clock> clock_;
  std::uint32_t conflicts_;
  std::optional<std::int64_t> last_run_started_at_;
  std::optional<std::int64_t> last_success_at_;

  std::mutex throttle_mutex_;
  async::Clock::Instant last_published_;
  SyncJobState last_state_ = SyncJobState::Scanning;
};

}  // namespace qv::sync
