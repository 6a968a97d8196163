// What the sync scheduler and every job run share: the timing table of the jobs, the running
// run count the shut-down waits on, the stop flags and what each cycle is handed.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/async/cancellation_token.h"
#include "base/async/clock.h"
#include "base/async/semaphore.h"
#include "base/async/watch.h"
#include "core/s3/s3_clients.h"
#include "core/sync/cycle/job_run_record.h"
#include "core/sync/cycle/run_context.h"
#include "core/sync/cycle/sync_cycle.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/scan/name_folding.h"
#include "core/transfer/queue/transfer_context.h"

namespace qv::sync {

// One job the scheduler has seen since the program started.
struct JobTiming {
  // Empty while a run holds it.
  std::optional<JobRunRecord> record = JobRunRecord{};
  // None: the job runs again only when asked to run now.
  std::optional<async::Clock::Instant> next_run_at;
  // The last run ended waiting for its account to be connected.
  bool waits_for_account = false;
  // The job's account was connected while a run held the record.
  bool account_connected_during_run = false;
};

// A run under way: its job's account, and the flag that stops it when that account is removed.
struct ActiveRun {
  std::string account_context_id;
  async::CancellationToken account_removed;
};

// The cycle a run hands its job to; a seam only so tests can hold a run inside its cycle.
using RunCycle = std::function<boost::asio::awaitable<std::expected<CycleOutcome, CoreError>>(
    CycleInputs, const SyncRunContext&, SyncEngine&, ReportedSet&, CycleReporter&)>;

struct SyncScheduler {
  SyncScheduler(std::shared_ptr<SyncEngine> engine, std::shared_ptr<s3::S3Clients> clients,
                std::shared_ptr<transfer::TransferContext> transfers, std::shared_ptr<async::Clock> clock,
                boost::asio::any_io_executor runtime, std::optional<std::filesystem::path> config_dir);

  std::chrono::seconds tick{1};
  std::pair<std::chrono::seconds, std::chrono::seconds> start_window{5, 15};
  std::chrono::seconds min_interval{60};
  FoldSetting case_folding = FoldSetting::Unknown;
  FoldSetting normalization = FoldSetting::Unknown;

  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<s3::S3Clients> clients;
  std::shared_ptr<transfer::TransferContext> transfers;
  std::shared_ptr<async::Clock> clock;
  // Each run is spawned on a strand of its own here.
  boost::asio::any_io_executor runtime;
  // The configuration directory, which the folder checks keep sync folders away from.
  std::optional<std::filesystem::path> config_dir;
  RunCycle run_cycle;

  // Shared by every cycle of every job.
  std::shared_ptr<async::Semaphore> action_limit = std::make_shared<async::Semaphore>(kSyncActionSlots);
  // Raised at quit; every cycle sees it.
  async::CancellationToken stop;
  // Runs started and not yet finished; the shut-down waits for 0.
  async::Watch<std::uint64_t>::Sender running_cycles;
  // The scheduler's own stop flag, seen at the start of each pass.
  std::atomic<bool> shutting_down{false};

  // Lock order: this before the run-now set and before the status map.
  std::mutex timing_mutex;
  std::map<std::string, JobTiming, std::less<>> timing;

  // Taken alone, never with another lock held.
  std::mutex active_runs_mutex;
  std::map<std::string, ActiveRun, std::less<>> active_runs;
};

// The scheduler task: a first wait of 5 to 6 seconds, then a pass every tick or on a run-now
// wake-up, until a pass finds `shutting_down` raised.
boost::asio::awaitable<void> run_sync_scheduler(std::shared_ptr<SyncScheduler> scheduler);

// The wait before the first pass: the window's lower end plus the wall clock's sub-second part
// (0 before the epoch), taken modulo the window's width.
async::Clock::Duration scheduler_start_delay(std::pair<std::chrono::seconds, std::chrono::seconds> window,
                                             async::Clock::WallTime wall);

// One pass: drops the timing of removed jobs, publishes Disabled for disabled ones and hands
// the record of every due job that no run holds to a new run.
void run_scheduler_pass(const std::shared_ptr<SyncScheduler>& scheduler);

// Lowers the running run count (never below 0) and wakes its waiters.
void run_finished(SyncScheduler& scheduler);

}  // namespace qv::sync
