// What the scheduler and job run tests share: an engine over jobs kept in memory, accounts that
// answer as told, a manual clock, a recording listener and a cycle that can be held.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/async/manual_clock.h"
#include "base/async/runtime.h"
#include "base/async/semaphore.h"
#include "core/accounts/registry/account_directory.h"
#include "core/s3/s3_clients.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/scheduler/job_run.h"
#include "core/sync/scheduler/scheduler_state.h"
#include "platform/aws/credentials/credentials_provider.h"
#include "tests/unit/core/sync/jobs/sync_test_support.h"

namespace qv::sync::testing {

namespace fs = std::filesystem;

// Connected accounts against a loopback address nothing listens on (no request is sent before
// the cycle), and accounts that fail with a given error.
class RunAccounts final : public accounts::AccountDirectory {
 public:
  void connect(const std::string& id, std::optional<std::string> aws_account = std::nullopt,
               std::optional<std::string> answer_as = std::nullopt) {
    accounts::AccountConnection c;
    c.account_context_id = answer_as.value_or(id);
    c.region = "us-east-1";
    c.endpoint_url = "http://127.0.0.1:9";
    c.force_path_style = true;
    c.provider = aws::SharedCredentialsProvider(aws::static_provider(
        aws::ProvidedCredentials{aws::Credentials("AKIDEXAMPLE", "secret"), std::nullopt, "static"}));
    c.pin = std::make_shared<accounts::AccountPinData>();
    c.pin->state.account_id = std::move(aws_account);
    c.generation = 1;
    std::lock_guard lock(mutex_);
    failures_.erase(id);
    connections_.insert_or_assign(id, std::move(c));
  }
  void fail(const std::string& id, CoreError error) {
    std::lock_guard lock(mutex_);
    connections_.erase(id);
    failures_.insert_or_assign(id, std::move(error));
  }
  std::expected<accounts::AccountConnection, CoreError> resolve_account_context(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    if (auto it = connections_.find(std::string(id)); it != connections_.end()) return it->second;
    if (auto it = failures_.find(std::string(id)); it != failures_.end()) return std::unexpected(it->second);
    return std::unexpected(CoreError::unknown_account_context(std::string(id), "That account is not configured."));
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, accounts::AccountConnection> connections_;
  std::map<std::string, CoreError> failures_;
};

// Every event of the sync channel, for a test thread to wait on.
class EventRecorder final : public SyncListener {
 public:
  bool on_sync_event(SyncEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
    return true;
  }
  std::vector<SyncJobStatus> statuses(const std::string& job_id) const {
    std::lock_guard lock(mutex_);
    std::vector<SyncJobStatus> out;
    for (const SyncEvent& e : events_) {
      if (const auto* s = std::get_if<StatusChanged>(&e); s && s->job_id == job_id) out.push_back(s->status);
    }
    return out;
  }
  std::vector<SyncLogEntry> entries() const {
    std::lock_guard lock(mutex_);
    std::vector<SyncLogEntry> out;
    for (const SyncEvent& e : events_) {
      if (const auto* l = std::get_if<LogAppended>(&e)) out.push_back(l->entry);
    }
    return out;
  }
  // Waits (for a generous while) until the job has published `count` statuses.
  std::vector<SyncJobStatus> wait_statuses(const std::string& job_id, std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      std::size_t n = 0;
      for (const SyncEvent& e : events_) {
        if (const auto* s = std::get_if<StatusChanged>(&e); s && s->job_id == job_id) ++n;
      }
      return n >= count;
    });
    lock.unlock();
    return statuses(job_id);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<SyncEvent> events_;
};

// A cycle that counts its calls, can be held until released, and answers as told.
struct ScriptedCycle {
  std::atomic<int> calls{0};
  std::atomic<bool> hold{false};
  // No permits while held; release() lets every held cycle and every later one through.
  std::shared_ptr<async::Semaphore> gate = std::make_shared<async::Semaphore>(0);
  std::mutex mutex;

  void release() {
    hold.store(false);
    gate->add_permits(1 << 20);
  }
  std::expected<CycleOutcome, CoreError> answer = CycleOutcome{{}, 0, true};

  void answer_with(std::expected<CycleOutcome, CoreError> next) {
    std::lock_guard lock(mutex);
    answer = std::move(next);
  }
  RunCycle as_cycle() {
    return [this](CycleInputs, const SyncRunContext&, SyncEngine&, ReportedSet&,
                  CycleReporter&) -> boost::asio::awaitable<std::expected<CycleOutcome, CoreError>> {
      ++calls;
      if (hold.load()) (void)co_await gate->acquire();
      std::lock_guard lock(mutex);
      co_return answer;
    };
  }
};

class SchedulerFixture : public SyncTest {
 public:
  SchedulerFixture()
      : runtime(2, 1),
        clock(std::make_shared<async::ManualClock>(std::chrono::system_clock::time_point{} +
                                                   std::chrono::seconds(1'800'000'000) +
                                                   std::chrono::milliseconds(250))),
        accounts(std::make_shared<RunAccounts>()),
        engine(std::make_shared<SyncEngine>(nullptr, accounts, data_dir(), nullptr)),
        clients(std::make_shared<s3::S3Clients>(accounts)),
        recorder(std::make_shared<EventRecorder>()) {
    fs::create_directories(data_dir());
    clients->attach_runtime(runtime.executor());
    transfers->clients = clients;
    transfers->clock = clock;
    scheduler = std::make_shared<SyncScheduler>(engine, clients, transfers, clock, runtime.executor(), std::nullopt);
    engine->sync_subscribe(recorder);
    accounts->connect("acct-1");
  }
  ~SchedulerFixture() override {
    // The scheduler and its runs end on their own before the runtime goes: a task left waiting
    // on the clock or the wake signal would never be freed.
    scheduler->shutting_down.store(true);
    cycle.release();
    if (started) {
      (void)eventually([&] {
        if (ended.load()) return true;
        clock->advance(std::chrono::seconds(1));
        return false;
      });
    }
    (void)eventually([&] { return running() == 0; });
    runtime.stop();
  }

  void start() {
    started = true;
    boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), run_sync_scheduler(scheduler),
                          [this](std::exception_ptr) { ended.store(true); });
  }

  fs::path data_dir() const { return fs::weakly_canonical(dir.path()) / "data"; }
  fs::path folder(const std::string& name) const {
    const fs::path path = fs::weakly_canonical(dir.path()) / "folders" / name;
    fs::create_directories(path);
    return path;
  }
  StoredJob job(const std::string& id, std::uint32_t interval_secs = 300) {
    StoredJob j = sample_job(id, folder(id), "bucket-" + id);
    j.interval_secs = interval_secs;
    return j;
  }
  void set_jobs(std::vector<StoredJob> jobs) {
    ASSERT_TRUE(engine->store().write([&](std::vector<StoredJob>) {
      return std::expected<std::vector<StoredJob>, CoreError>(jobs);
    }));
  }
  void use_scripted_cycle() { scheduler->run_cycle = cycle.as_cycle(); }

  std::uint64_t running() const {
    auto rx = scheduler->running_cycles.subscribe();
    return *rx.borrow();
  }
  // Polls (for a generous while) until `done` holds; answers whether it did.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 30000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Until the scheduler waits on the clock again and every run it started has ended.
  void settle() {
    ASSERT_TRUE(eventually([&] { return clock->sleeper_count() >= 1 && running() == 0; }));
  }
  // Until the scheduler waits on the clock again, runs or not.
  void scheduler_waits() { ASSERT_TRUE(eventually([&] { return clock->sleeper_count() >= 1; })); }
  void advance(async::Clock::Duration by) {
    scheduler_waits();
    clock->advance(by);
  }

  // Runs one job directly, as the scheduler would with the job's timing entry taken.
  void run_job(const std::string& id) {
    JobRunRecord record;
    {
      std::lock_guard lock(scheduler->timing_mutex);
      JobTiming& timing = scheduler->timing[id];
      if (timing.record) record = std::move(*timing.record);
      timing.record.reset();
    }
    ASSERT_TRUE(runtime.block_on(run_sync_job(scheduler, id, std::make_shared<JobRunRecord>(std::move(record)))));
  }
  std::optional<async::Clock::Duration> next_run_in(const std::string& id) {
    std::lock_guard lock(scheduler->timing_mutex);
    const JobTiming& timing = scheduler->timing.at(id);
    if (!timing.next_run_at) return std::nullopt;
    return *timing.next_run_at - clock->now();
  }
  JobRunRecord record_of(const std::string& id) {
    std::lock_guard lock(scheduler->timing_mutex);
    return scheduler->timing.at(id).record.value();
  }

  async::Runtime runtime;
  std::shared_ptr<async::ManualClock> clock;
  std::shared_ptr<RunAccounts> accounts;
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<s3::S3Clients> clients;
  std::shared_ptr<transfer::TransferContext> transfers = std::make_shared<transfer::TransferContext>();
  std::shared_ptr<EventRecorder> recorder;
  std::shared_ptr<SyncScheduler> scheduler;
  ScriptedCycle cycle;
  bool started = false;
  std::atomic<bool> ended{false};
};

}  // namespace qv::sync::testing
