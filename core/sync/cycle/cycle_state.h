// The working state of one sync cycle: its log, baseline, retry table, counts and clean mark.
// It belongs to the cycle's own task, so nothing in it is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/async/clock.h"
#include "core/sync/cycle/cycle_reporter.h"
#include "core/sync/cycle/job_run_record.h"
#include "core/sync/engine/sync_log_writer.h"
#include "core/sync/jobs/status_types.h"
#include "core/sync/state/baseline.h"
#include "core/sync/state/retry_table.h"

namespace qv::sync {

inline constexpr const char* kCycleLogTarget = "quorvane_core::sync::cycle";

struct CycleState {
  std::string job_id;
  SyncBaseline baseline;
  RetryTable retry;
  std::shared_ptr<SyncLogWriter> log;
  SyncEngine& engine;
  CycleReporter& reporter;
  ReportedSet& reported;
  const async::Clock& clock;
  std::int64_t started_at_ms = 0;  // every backoff test of the cycle compares against it
  SyncCycleCounts counts;
  bool clean = true;

  // Stamps the entry with the time and its kind's level, appends it and publishes it.
  void write_log(SyncLogEntry entry);
  // Writes (kind, path) unless the job already logged that pair while the program runs.
  void write_once(SyncLogEntry entry);
  SyncFailureContext failure_context();
  void fail_path(std::string path, CoreError error);
};

// Adds without wrapping: every count stops at its largest value.
void add_count(std::uint32_t& count, std::uint32_t n = 1);
void add_bytes(std::uint64_t& bytes, std::uint64_t n);

}  // namespace qv::sync
