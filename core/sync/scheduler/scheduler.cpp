#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <limits>
#include <vector>

#include "base/async/notify.h"
#include "base/async/spawn.h"
#include "base/async/task_end.h"
#include "base/async/timeout.h"
#include "core/log/log.h"
#include "core/sync/engine/reporting.h"
#include "core/sync/scheduler/job_run.h"
#include "core/sync/scheduler/scheduler_state.h"

namespace qv::sync {
namespace {
constexpr std::string_view kSchedulerTarget = "quorvane_core::sync::scheduler";

SyncJobStatus disabled_status(const std::string& job_id) {
  SyncJobStatus status;
  status.job_id = job_id;
  status.state = SyncJobState::Disabled;
  return status;
}

// A run whose task threw: the job shows the failure, and a record lets the job start again.
// The run's record goes back as it was left, its last success and conflicts kept; only the
// failure is new.
void end_thrown_run(SyncScheduler& scheduler, const std::string& job_id, JobRunRecord& record) {
  record.last_run_finished_at = scheduler.clock->unix_now_ms();
  SyncJobStatus status;
  status.job_id = job_id;
  status.state = SyncJobState::Error;
  status.last_run_started_at = record.last_run_started_at;
  status.last_run_finished_at = record.last_run_finished_at;
  status.last_success_at = record.last_success_at;
  status.conflicts = record.conflicts;
  status.last_error = CoreError::internal("The sync run stopped unexpectedly.");
  publish_job_status(*scheduler.engine, status);
  std::lock_guard lock(scheduler.timing_mutex);
  if (auto it = scheduler.timing.find(job_id); it != scheduler.timing.end() && !it->second.record) {
    it->second.record = std::move(record);
    it->second.next_run_at.reset();
  }
}
}  // namespace

SyncScheduler::SyncScheduler(std::shared_ptr<SyncEngine> engine_in, std::shared_ptr<s3::S3Clients> clients_in,
                             std::shared_ptr<transfer::TransferContext> transfers_in,
                             std::shared_ptr<async::Clock> clock_in, boost::asio::any_io_executor runtime_in,
                             std::optional<std::filesystem::path> config_dir_in)
    : engine(std::move(engine_in)),
      clients(std::move(clients_in)),
      transfers(std::move(transfers_in)),
      clock(std::move(clock_in)),
      runtime(std::move(runtime_in)),
      config_dir(std::move(config_dir_in)),
      run_cycle(run_sync_cycle),
      running_cycles(async::Watch<std::uint64_t>::channel(0).first) {}

async::Clock::Duration scheduler_start_delay(std::pair<std::chrono::seconds, std::chrono::seconds> window,
                                             async::Clock::WallTime wall) {
  const auto [min, max] = window;
  if (max <= min) return min;
  const std::int64_t width = std::max<std::int64_t>(1, std::chrono::nanoseconds(max - min).count());
  const auto since_epoch = wall.time_since_epoch();
  std::int64_t subsecond = 0;
  if (since_epoch.count() >= 0) {
    subsecond = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    since_epoch - std::chrono::duration_cast<std::chrono::seconds>(since_epoch))
                    .count();
  }
  if (subsecond >= width) subsecond %= width;
  return std::chrono::duration_cast<async::Clock::Duration>(min + std::chrono::nanoseconds(subsecond));
}

void run_scheduler_pass(const std::shared_ptr<SyncScheduler>& scheduler) {
  SyncEngine& engine = *scheduler->engine;
  const std::vector<StoredJob> jobs = engine.stored_jobs_snapshot();
  const auto now = scheduler->clock->now();
  std::vector<std::pair<std::string, JobRunRecord>> starts;
  std::vector<std::string> disabled;
  {
    std::lock_guard lock(scheduler->timing_mutex);
    std::erase_if(scheduler->timing, [&](const auto& entry) {
      return std::ranges::find(jobs, entry.first, &StoredJob::job_id) == jobs.end();
    });
    for (const StoredJob& job : jobs) {
      const bool asked = engine.run_now_contains(job.job_id);
      auto [it, created] = scheduler->timing.try_emplace(job.job_id);
      JobTiming& timing = it->second;
      if (created) timing.next_run_at = now;
      if (!job.enabled) {
        timing.next_run_at.reset();
        disabled.push_back(job.job_id);
        continue;
      }
      const bool due = asked || (timing.next_run_at && *timing.next_run_at <= now);
      // A run still holds the record: a run-now request waits in the set for the pass after it.
      if (!due || !timing.record) continue;
      starts.emplace_back(job.job_id, std::move(*timing.record));
      timing.record.reset();
      timing.account_connected_during_run = false;
    }
  }
  // Published once the timing table is released; unchanged statuses are not sent again.
  for (const std::string& job_id : disabled) publish_job_status(engine, disabled_status(job_id));
  for (auto& [job_id, record] : starts) {
    scheduler->running_cycles.send_modify([](std::uint64_t& n) {
      if (n != std::numeric_limits<std::uint64_t>::max()) ++n;
    });
    // The run counts until its completion handler is gone, not when its frame unwinds: a thrown
    // run gives its record back in the handler, and a task dropped at quit drops the handler too.
    std::shared_ptr<void> counted(nullptr, [scheduler](void*) { run_finished(*scheduler); });
    auto held = std::make_shared<JobRunRecord>(std::move(record));
    auto failed = [scheduler, job_id, counted, held](const std::string&) { end_thrown_run(*scheduler, job_id, *held); };
    async::spawn_task(scheduler->runtime, run_sync_job(scheduler, std::move(job_id), held),
                      async::TaskEnd(scheduler->runtime, "a sync run", std::move(failed)));
  }
}

void run_finished(SyncScheduler& scheduler) {
  scheduler.running_cycles.send_modify([](std::uint64_t& n) {
    if (n != 0) --n;
  });
}

boost::asio::awaitable<void> run_sync_scheduler(std::shared_ptr<SyncScheduler> scheduler) {
  async::Clock& clock = *scheduler->clock;
  (void)co_await clock.sleep(scheduler_start_delay(scheduler->start_window, clock.wall_now()));
  while (true) {
    if (scheduler->shutting_down.load()) {
      QV_DEBUG(kSchedulerTarget, "the sync scheduler stopped");
      co_return;
    }
    run_scheduler_pass(scheduler);
    // A tick, or a run-now request while waiting; a request made during the pass waits a tick.
    // The ticket is taken before the stop flag is read, so a shut-down that raises the flag and
    // then wakes the scheduler is never missed: a scheduler left parked on the engine's signal
    // would keep the engine, and so the whole core, alive past the runtime.
    const auto ticket = scheduler->engine->wake_signal().ticket();
    if (scheduler->shutting_down.load()) {
      QV_DEBUG(kSchedulerTarget, "the sync scheduler stopped");
      co_return;
    }
    auto woke = co_await async::with_timeout(clock, scheduler->tick, scheduler->engine->wake_signal().wait(ticket));
    const bool gone = woke ? !woke->has_value() : woke.error() != async::AsyncError::TimedOut;
    if (gone) {
      QV_DEBUG(kSchedulerTarget, "the sync scheduler stopped");
      co_return;
    }
  }
}

}  // namespace qv::sync
