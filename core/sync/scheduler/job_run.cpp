/*
 * Runs one stored sync job from its checks to its rescheduling. run_sync_job takes the job's run
 * lock, consumes any run-now request and lets run_until_end check the folder, register the run,
 * resolve the account, confirm the job's identity and run the cycle. Every way out of that is a
 * RunEnd value, which run_sync_job turns into counters, a next run time and a status. The record
 * is edited in place and moved back into the timing table last, because a pass can start the job
 * again as soon as the record is there.
 */
#include "core/sync/scheduler/job_run.h"

#include <algorithm>

#include "base/async/async_mutex.h"
#include "base/numeric/saturating.h"
#include "core/accounts/model/account_types.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/sync/cycle/sync_root.h"
#include "core/sync/engine/reporting.h"
#include "core/sync/engine/run_control.h"
#include "core/sync/engine/sync_log.h"
#include "core/sync/jobs/folder_checks.h"
#include "core/sync/jobs/job_dir.h"
#include "core/sync/scheduler/freed_memory.h"
#include "core/sync/scheduler/job_run_outcome.h"
#include "core/sync/state/job_identity.h"
#include "core/sync/state/retry_table.h"

namespace qv::sync {
namespace {

// Names the run's account to the scheduler while the run lasts, so a removal of it reaches the
// run's cycle.
class ActiveRunEntry {
 public:
  // Relies on copies of the token sharing one flag: stop_runs_of_account cancels the copy in the
  // map, while the cycle is handed a copy of flag_. The entry is keyed by job id alone, which
  // holds because the run lock admits one run per job at a time.
  ActiveRunEntry(SyncScheduler& scheduler, const std::string& job_id, const std::string& account_context_id)
      : scheduler_(scheduler), job_id_(job_id) {
    std::lock_guard lock(scheduler_.active_runs_mutex);
    scheduler_.active_runs.insert_or_assign(job_id_, ActiveRun{account_context_id, flag_});
  }
  ActiveRunEntry(const ActiveRunEntry&) = delete;
  ActiveRunEntry& operator=(const ActiveRunEntry&) = delete;
  // Runs on every way out of run_until_end, an exception included, so no entry outlives its run.
  ~ActiveRunEntry() {
    std::lock_guard lock(scheduler_.active_runs_mutex);
    scheduler_.active_runs.erase(job_id_);
  }
  const async::CancellationToken& account_removed() const { return flag_; }

 private:
  SyncScheduler& scheduler_;
  std::string job_id_;
  async::CancellationToken flag_;
};

// The pointer leads into the given vector and is good only while that vector lives unchanged; null
// means the job is not stored.
const StoredJob* find_job(const std::vector<StoredJob>& jobs, std::string_view job_id) {
  auto it = std::ranges::find(jobs, job_id, &StoredJob::job_id);
  return it == jobs.end() ? nullptr : &*it;
}

// Everything before the cycle. Answers the cycle's outcome or how the run ended without one.
boost::asio::awaitable<RunEnd> run_until_end(SyncScheduler& scheduler, const std::string& job_id, bool forced,
                                             JobRunRecord& record) {
  SyncEngine& engine = *scheduler.engine;
  const std::vector<StoredJob> jobs = engine.stored_jobs_snapshot();
  auto job_dir = sync_job_dir(engine.data_dir(), job_id);
  if (!job_dir) co_return RunEnd::failed(std::move(job_dir.error()));
  const StoredJob* found = find_job(jobs, job_id);
  // The job may have been removed or disabled between the pass that started this run and the
  // moment the run lock was granted.
  if (!found || !found->enabled) co_return RunEnd::gone();
  const StoredJob job = *found;

  // Checked again on each run, since the stored folder is compared with the program's own data and
  // configuration directories as they are now.
  if (auto valid = validate_sync_folder(job.folder, folder_paths_to_check(engine.data_dir(), scheduler.config_dir));
      !valid) {
    co_return RunEnd::failed(std::move(valid.error()));
  }
  if (auto free = check_run_holds_no_other_job(job, jobs); !free) co_return RunEnd::failed(std::move(free.error()));
  // On the pool: the folder may be a share that answers slowly.
  auto look = [folder = job.folder]() -> std::expected<transfer::FolderIdentity, CoreError> {
    if (auto there = preflight_sync_folder(folder); !there) return std::unexpected(std::move(there.error()));
    return capture_sync_root(folder);
  };
  auto looked = co_await run_blocking_task(std::move(look));
  // Two layers of result: the outer one fails when the pool task gave no answer, which ends in
  // Error, and the inner one when the folder itself could not be used, which only waits, as a
  // folder can come back.
  if (!looked) co_return RunEnd::failed(CoreError::internal("Sync could not read or write its own files."));
  auto root = std::move(*looked);
  if (!root) co_return RunEnd::waiting(SyncWaitingReason::FolderUnavailable, std::move(root.error()));

  // Before the account is resolved: a removal after this point reaches the flag, one before it
  // fails the resolution.
  const ActiveRunEntry active(scheduler, job_id, job.account_context_id);
  if (!engine.accounts()) {
    co_return RunEnd::failed(CoreError::internal("That account could not be resolved for this sync job."));
  }
  auto connection = engine.accounts()->resolve_account_context(job.account_context_id);
  if (!connection) co_return run_end_before_cycle(std::move(connection.error()));
  if (connection->account_context_id != job.account_context_id) {
    co_return RunEnd::failed(CoreError::internal("That account could not be resolved for this sync job."));
  }

  // Without a pin there is no account id to compare, and the identity check is handed nullopt.
  const std::optional<std::string> account_id =
      connection->pin ? accounts::pinned_account_id(connection->pin) : std::nullopt;
  // Captures by value because the work runs on the pool, away from this coroutine's thread.
  auto confirm = [dir = *job_dir, account_id, forced] {
    JobIdentity identity = load_job_identity(dir);
    auto confirmed = confirm_job_identity(identity, account_id);
    // The backoffs are dropped only after the identity is confirmed, so a forced run under the
    // wrong account leaves the retry table as it was.
    if (confirmed && forced) {
      // Asked for by the user: every file waiting out a backoff is tried again now.
      RetryTable retry = load_retry_table(dir);
      if (!retry.files().empty()) retry.retain([](const std::string&) { return false; });
      save_retry_table(retry);
    }
    return confirmed;
  };
  auto confirmed = co_await run_blocking_task(std::move(confirm));
  if (!confirmed) co_return RunEnd::failed(CoreError::internal("Sync could not read or write its own files."));
  if (!*confirmed) co_return RunEnd::waiting(SyncWaitingReason::AccountNotConnected, std::move(confirmed->error()));

  auto client = scheduler.clients->s3_client_for_bucket(job.account_context_id, job.bucket, s3::ClientKind::Transfer);
  if (!client) co_return run_end_before_cycle(std::move(client.error()));

  // Set only once all checks have passed: a run that ends earlier still reports the start time of
  // the last run that got this far.
  record.last_run_started_at = scheduler.clock->unix_now_ms();
  SyncJobStatus scanning;
  scanning.job_id = job_id;
  scanning.state = SyncJobState::Scanning;
  scanning.last_run_started_at = record.last_run_started_at;
  scanning.last_success_at = record.last_success_at;
  scanning.conflicts = record.conflicts;
  publish_job_status(engine, scanning);

  // The reporter gets the conflict count and times from before this cycle; run_sync_job adds the
  // cycle's own conflicts to the record afterwards.
  CycleReporter reporter(job_id, scheduler.engine, scheduler.clock, record.conflicts, record.last_run_started_at,
                         record.last_success_at);
  SyncRunContext context;
  // The transfer context, action slots and stop flag are the scheduler's own, shared with the
  // cycles of other jobs; account_removed belongs to this run alone.
  context.transfers = scheduler.transfers;
  context.action_slots = scheduler.action_limit;
  context.stop_flag = scheduler.stop;
  context.account_removed = active.account_removed();
  context.clock = scheduler.clock;
  context.walk_depth_limit = kSyncWalkDepthLimit;
  context.case_folding = scheduler.case_folding;
  context.normalization = scheduler.normalization;

  CycleInputs inputs{scheduler.clock->wall_now(), job, *job_dir, std::move(*client), *root};
  // record.reported goes in by reference, so what the cycle changes there is carried to the job's
  // next run with the record.
  auto outcome = co_await scheduler.run_cycle(std::move(inputs), context, engine, record.reported, reporter);
  if (outcome) co_return RunEnd::completed(*outcome);

  // The cycle's own entries are on disk by now, so the numbering goes on from them.
  SyncLogEntry failed;
  failed.at = scheduler.clock->unix_now_ms();
  failed.level = SyncLogLevel::Error;
  failed.kind = SyncLogKind::CycleFailed;
  // Copied, not moved: the same error is still needed below to choose how the run ends.
  failed.error = outcome.error();
  auto append = [job_id, dir = *job_dir, failed = std::move(failed)]() mutable {
    SyncLog log = open_sync_log(job_id, dir);
    return append_sync_log(log, std::move(failed));
  };
  if (auto logged = co_await run_blocking_task(std::move(append))) publish_log_entry(engine, *logged);
  co_return run_end_of_cycle(std::move(outcome.error()));
}

}  // namespace

boost::asio::awaitable<void> run_sync_job(std::shared_ptr<SyncScheduler> scheduler, std::string job_id,
                                          std::shared_ptr<JobRunRecord> held) {
  // The handler for a thrown run holds the same record, so whatever was written before the throw
  // is what it gives back.
  JobRunRecord& record = *held;
  SyncEngine& engine = *scheduler->engine;
  const async::Clock& clock = *scheduler->clock;

  auto lock = job_run_lock(engine, job_id);
  auto guard = co_await lock->lock();
  RunEnd end = RunEnd::gone();
  // Without the lock nothing is run and the request stays untaken; the end remains Gone, yet the
  // record must still go back below.
  if (guard) {
    // Taken before the run begins, so a request made during the run stays in the set and leads to
    // another run.
    const bool forced = engine.take_run_now(job_id);
    end = co_await run_until_end(*scheduler, job_id, forced, record);
    // Trimmed after run_until_end has returned, when its job list, client and other locals are
    // already destroyed and their memory can be given back.
    co_await give_back_freed_memory();
  }

  // The end of the run: its status, the next run time and the record's way back.
  const std::vector<StoredJob> jobs = engine.stored_jobs_snapshot();
  const StoredJob* job = find_job(jobs, job_id);
  // With the default minimum of 60 s, a job asking for 15 s gets 60 and one asking for 300 s gets
  // 300; a job no longer stored counts as 0 and gets 60.
  const auto interval =
      std::max<std::chrono::seconds>(std::chrono::seconds(job ? job->interval_secs : 0), scheduler->min_interval);
  const auto now = clock.now();
  const std::int64_t now_ms = clock.unix_now_ms();
  std::optional<async::Clock::Instant> next_run_at;
  switch (end.kind) {
    case RunEnd::Kind::Completed:
      record.conflicts = numeric::saturating_add(record.conflicts, end.outcome.counts.conflicts);
      record.consecutive_failures = 0;
      // A cycle can complete without being clean; it then resets the failure count but leaves the
      // last success time alone.
      if (end.outcome.clean) record.last_success_at = now_ms;
      next_run_at = now + interval;
      break;
    case RunEnd::Kind::Waiting:
      record.consecutive_failures = numeric::saturating_add(record.consecutive_failures, 1);
      // The longer of the two wins, so a backoff never makes a job run more often than its
      // interval. At an interval of 300 s, the third wait in a row (240 s) gives 300 and the fifth
      // (960 s) gives 960.
      next_run_at = now + std::max(job_backoff(record.consecutive_failures), interval);
      break;
    // No next time is set, so the clock does not restart the job, and the failure count keeps its
    // value.
    case RunEnd::Kind::Error:
    case RunEnd::Kind::Gone:
      break;
  }
  record.last_run_finished_at = now_ms;

  // A run that is gone publishes nothing, as a status here could bring back a removed job or cover
  // the Disabled one a pass publishes.
  if (end.kind != RunEnd::Kind::Gone) {
    SyncJobStatus status;
    status.job_id = job_id;
    status.state = end.kind == RunEnd::Kind::Completed ? SyncJobState::Idle
                   : end.kind == RunEnd::Kind::Waiting ? SyncJobState::Waiting
                                                       : SyncJobState::Error;
    status.waiting_reason = end.reason;
    status.last_run_started_at = record.last_run_started_at;
    status.last_run_finished_at = now_ms;
    status.last_success_at = record.last_success_at;
    if (next_run_at) status.next_run_at = wall_ms_of(*next_run_at, now, now_ms);
    status.failed_files = end.kind == RunEnd::Kind::Completed ? end.outcome.failed_files() : 0;
    status.conflicts = record.conflicts;
    status.last_error = end.error;
    publish_job_status(engine, status);
  }

  {
    // Comes after the status, which still reads the record that is moved away here, and after
    // publishing, so the timing lock is not held during it.
    std::lock_guard timing_lock(scheduler->timing_mutex);
    if (auto it = scheduler->timing.find(job_id); it != scheduler->timing.end()) {
      JobTiming& timing = it->second;
      timing.record = std::move(record);
      timing.next_run_at = next_run_at;
      // A connect that came while this run found the account not connected is served at once.
      timing.waits_for_account =
          end.kind == RunEnd::Kind::Waiting && end.reason == SyncWaitingReason::AccountNotConnected;
      // Overrides the backoff chosen above: the connect could not make the job due itself while
      // the run held the record.
      if (timing.waits_for_account && timing.account_connected_during_run) timing.next_run_at = now;
      timing.account_connected_during_run = false;
    }
  }
  // Released last; a new run started from the returned record waits on this lock until then.
  if (guard) guard->unlock();
}

}  // namespace qv::sync
