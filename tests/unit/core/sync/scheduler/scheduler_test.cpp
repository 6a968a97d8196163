/*
 * Drives the scheduler loop itself: the delayed first pass, the ticks, wakes by signal, and the
 * runs it starts. A test stores jobs, calls start, moves the test clock with advance, and lets the
 * runtime's threads catch up with settle or eventually before it checks anything. Most tests use
 * the scripted cycle, which can be held to keep a run in progress while jobs, requests or accounts
 * change around it. The timing entries are shared with the running scheduler, so direct access to
 * them takes timing_mutex.
 */
#include <gtest/gtest.h>


#include <boost/asio/co_spawn.hpp>

#include <fstream>

#include "base/async/async_mutex.h"
#include "core/sync/engine/run_control.h"
#include "core/sync/scheduler/scheduler_accounts.h"
#include "core/sync/scheduler/scheduler_state.h"
#include "core/sync/state/retry_table.h"
#include "tests/unit/core/sync/scheduler/scheduler_test_support.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::captured_log;
using testing::contains;

TEST(SchedulerStartDelay, TheSubSecondPartSpreadsTheFirstPassOverTheWindow) {
  using Wall = std::chrono::system_clock::time_point;
  const Wall epoch{};
  struct Case {
    std::pair<std::chrono::seconds, std::chrono::seconds> window;
    Wall wall;
    std::chrono::nanoseconds delay;
  };
  // The delay is the window's start plus the sub-second part of the wall time, modulo the window's
  // width: .250 s in a window from 5 s to 15 s gives 5.250 s. A time before the epoch, or a window
  // whose end is not after its start, gives the start alone.
  const std::vector<Case> cases = {
      {{5s, 15s}, epoch + 1'800'000'000s, 5s},
      {{5s, 15s}, epoch + 1'800'000'000s + 250ms, 5250ms},
      {{5s, 15s}, epoch + 1'800'000'000s + 999'999'999ns, 5s + 999'999'999ns},  // just under 6 s
      {{5s, 15s}, epoch - 1s + 500ms, 5s},                                        // before the epoch
      {{5s, 5s}, epoch + 1s + 700ms, 5s},                                         // no window
      {{5s, 4s}, epoch + 1s + 700ms, 5s},
      {{0s, 1s}, epoch + 2s + 300ms, 300ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scheduler_start_delay(c.window, c.wall), c.delay) << c.wall.time_since_epoch().count();
  }
  // A window narrower than the sub-second part takes it modulo the width.
  EXPECT_EQ(scheduler_start_delay({0s, 1s}, epoch + 2s + 300ms), 300ms);
}

using SchedulerTest = testing::SchedulerFixture;

TEST_F(SchedulerTest, TheFirstPassComesAfterTheStartDelayAndRunsEveryEnabledJob) {
  // The fixture's wall clock reads .250 s past a second: the first pass is 5.25 s after start.
  use_scripted_cycle();
  set_jobs({job("a", 86400), job("b", 60)});
  start();
  advance(5249ms);
  settle();
  EXPECT_EQ(cycle.calls.load(), 0);
  EXPECT_TRUE(recorder->statuses("a").empty());
  advance(1ms);
  // Two statuses per job, Scanning and the end, show that both runs got through before the cycles
  // are counted.
  recorder->wait_statuses("a", 2);
  recorder->wait_statuses("b", 2);
  settle();
  EXPECT_EQ(cycle.calls.load(), 2);
  ASSERT_FALSE(recorder->statuses("a").empty());
  EXPECT_EQ(recorder->statuses("a").back().state, SyncJobState::Idle);
  // Nothing more until a job's interval has passed.
  advance(59s);
  settle();
  EXPECT_EQ(cycle.calls.load(), 2);
  // This completes the 60 s since the first pass, so job b is due again; job a waits a day.
  advance(1s);
  settle();
  EXPECT_EQ(cycle.calls.load(), 3);  // b, every 60 s
}

TEST_F(SchedulerTest, AStopDuringTheFirstWaitEndsTheSchedulerAfterTheWaitWithoutARun) {
  use_scripted_cycle();
  set_jobs({job("a")});
  const std::string log = captured_log([&] {
    start();
    scheduler_waits();
    // Only the flag is set and no signal is sent, so the loop notices it when its first wait ends.
    // The 6 s below pass the 5.25 s at which that happens.
    scheduler->shutting_down.store(true);
    EXPECT_FALSE(ended.load());
    advance(6s);
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
  });
  EXPECT_EQ(cycle.calls.load(), 0);
  EXPECT_TRUE(contains(log, "the sync scheduler stopped")) << log;
}

// A scheduler left waiting on the engine's signal past shut-down would keep the engine, and
// with it the core, alive after the runtime is gone.
TEST_F(SchedulerTest, AStopBetweenPassesEndsTheSchedulerAtTheWakeWithoutWaitingForATick) {
  use_scripted_cycle();
  set_jobs({job("a")});
  start();
  advance(6s);
  settle();
  // The flag is stored before the signal. In the opposite order the woken loop could still read
  // false and go back to waiting.
  scheduler->shutting_down.store(true);
  engine->wake_signal().notify_waiters();
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_EQ(cycle.calls.load(), 1);
}

TEST_F(SchedulerTest, NewJobsAndRunNowRequestsOfIdleJobsRunWithoutWaitingForTheirInterval) {
  use_scripted_cycle();
  set_jobs({job("a")});
  start();
  advance(6s);
  settle();
  ASSERT_EQ(cycle.calls.load(), 1);
  // A job created while the program runs is seen at the next tick and is due at once.
  set_jobs({job("a"), job("new")});
  advance(1s);
  settle();
  // One run each for "a" and "new": after a single second "a" is far from its next interval, so
  // the second call belongs to the new job.
  EXPECT_EQ(cycle.calls.load(), 2);
  ASSERT_FALSE(recorder->statuses("new").empty());
  EXPECT_EQ(recorder->statuses("new").back().state, SyncJobState::Idle);
  // A run-now request ends the wait itself: no clock movement is needed.
  request_sync_run_now(*engine, "a");
  ASSERT_TRUE(eventually([&] { return cycle.calls.load() == 3; }));
  settle();
  // Starting the run takes the request out of the set; if it stayed, the job would be started
  // again and again.
  EXPECT_FALSE(engine->run_now_contains("a"));
}

TEST_F(SchedulerTest, ARunNowRequestDuringARunStartsASecondForcedRunOnlyAfterTheFirstEnds) {
  use_scripted_cycle();
  set_jobs({job("a")});
  const fs::path retry = data_dir() / "sync" / "a" / "retry.json";
  start();
  // Set before the clock moves, so that the first run is certain to stop inside its cycle.
  cycle.hold.store(true);
  advance(6s);
  ASSERT_TRUE(eventually([&] { return cycle.calls.load() == 1; }));
  // The run is inside its cycle; the request waits in the set while ticks pass.
  request_sync_run_now(*engine, "a");
  for (int i = 0; i < 3; ++i) advance(1s);
  scheduler_waits();
  EXPECT_EQ(cycle.calls.load(), 1);
  EXPECT_TRUE(engine->run_now_contains("a"));
  EXPECT_EQ(running(), 1u);
  // A backoff left by the first run is dropped by the forced one.
  fs::create_directories(retry.parent_path());
  {
    // Written while the first run is held, this table stands for what that run leaves behind. The
    // forced run has to clear it, so no files remain in the table at the end.
    std::ofstream(retry) << R"({"version":1,"files":{"x.txt":{"attempts":2,"nextAttemptAt":1,)"
                         << R"("lastError":{"kind":"Network","message":"Down."}}}})";
  }
  cycle.release();
  ASSERT_TRUE(eventually([&] { return running() == 0; }));
  EXPECT_EQ(cycle.calls.load(), 1);
  advance(1s);
  settle();
  EXPECT_EQ(cycle.calls.load(), 2);
  EXPECT_FALSE(engine->run_now_contains("a"));
  EXPECT_EQ(load_retry_table(data_dir() / "sync" / "a").files().size(), 0u);
}

TEST_F(SchedulerTest, ADisabledJobIsPublishedOnceAndNeverRunEvenWhenAskedTo) {
  use_scripted_cycle();
  StoredJob off = job("off");
  off.enabled = false;
  set_jobs({off});
  // The request is made once before the start and again later, so both the first pass and a woken
  // one meet it.
  engine->add_run_now("off");
  start();
  advance(6s);
  for (int i = 0; i < 5; ++i) advance(1s);
  request_sync_run_now(*engine, "off");
  advance(1s);
  settle();
  EXPECT_EQ(cycle.calls.load(), 0);
  // No run took the request out of the set.
  EXPECT_TRUE(engine->run_now_contains("off"));
  const auto statuses = recorder->statuses("off");
  ASSERT_EQ(statuses.size(), 1u);
  SyncJobStatus disabled;
  disabled.job_id = "off";
  disabled.state = SyncJobState::Disabled;
  // The whole status is compared, so apart from the id and the state each field has to keep its
  // default: no error, no times and no counts.
  EXPECT_EQ(statuses[0], disabled);
  std::lock_guard lock(scheduler->timing_mutex);
  EXPECT_FALSE(scheduler->timing.at("off").next_run_at);
}

TEST_F(SchedulerTest, AJobRemovedDuringItsRunLosesItsTimingAndIsNeverStartedAgain) {
  use_scripted_cycle();
  set_jobs({job("a"), job("keep")});
  start();
  cycle.hold.store(true);
  advance(6s);
  ASSERT_TRUE(eventually([&] { return cycle.calls.load() == 2; }));
  // Job "a" disappears while its cycle is held. The next tick drops its timing entry although the
  // run goes on, and the ending run must not put it back.
  set_jobs({job("keep")});
  advance(1s);
  scheduler_waits();
  {
    std::lock_guard lock(scheduler->timing_mutex);
    EXPECT_FALSE(scheduler->timing.contains("a"));
  }
  cycle.release();
  ASSERT_TRUE(eventually([&] { return running() == 0; }));
  request_sync_run_now(*engine, "a");
  // One jump of an hour spans many of the job's intervals, yet "keep" runs once more and not once
  // for each: missed intervals are not made up.
  advance(3600s);
  settle();
  std::lock_guard lock(scheduler->timing_mutex);
  EXPECT_FALSE(scheduler->timing.contains("a"));
  // Its record went with its run: a once; keep twice, the second after its interval.
  EXPECT_EQ(cycle.calls.load(), 3);
}

TEST_F(SchedulerTest, AJobThatEndedInErrorIsNotStartedAgainByTheClock) {
  use_scripted_cycle();
  accounts->fail("acct-1", CoreError::unknown_account_context("acct-1", "That account is not configured."));
  set_jobs({job("a", 60)});
  start();
  advance(6s);
  settle();
  auto statuses = recorder->statuses("a");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].state, SyncJobState::Error);
  EXPECT_FALSE(statuses[0].next_run_at);
  // The job's interval is 60 s and a whole day passes, but an Error leaves no next run time, so
  // the clock alone cannot make it due.
  advance(86400s);
  for (int i = 0; i < 3; ++i) advance(1s);
  settle();
  EXPECT_EQ(recorder->statuses("a").size(), 1u);
  // A run-now request runs it again.
  accounts->connect("acct-1");
  request_sync_run_now(*engine, "a");
  // The Error status is followed by Scanning and the end of the new run, which makes three.
  ASSERT_TRUE(eventually([&] { return recorder->statuses("a").size() >= 3; }));
  EXPECT_EQ(cycle.calls.load(), 1);
}

TEST_F(SchedulerTest, ARunWhoseTaskThrowsEndsInError) {
  // Atomic because the cycle runs on the runtime's threads while the test reads the count from its
  // own.
  std::atomic<int> calls{0};
  scheduler->run_cycle = [&calls](CycleInputs, const SyncRunContext&, SyncEngine&, ReportedSet&,
                                  CycleReporter&) -> boost::asio::awaitable<std::expected<CycleOutcome, CoreError>> {
    // The body is a coroutine, so the exception surfaces where the cycle is awaited and does not
    // come back as an expected error. The scheduler has to turn it into an Internal error, or the
    // job would stay in Scanning.
    if (++calls == 1) throw std::runtime_error("the baseline could not be parsed");
    co_return CycleOutcome{{}, 0, true};
  };
  set_jobs({job("a", 60)});
  start();
  advance(6s);
  auto statuses = recorder->wait_statuses("a", 2);
  settle();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].state, SyncJobState::Scanning);
  EXPECT_EQ(statuses[1].state, SyncJobState::Error);
  ASSERT_TRUE(statuses[1].last_error);
  EXPECT_EQ(statuses[1].last_error->kind(), CoreErrorKind::Internal);
  EXPECT_EQ(calls.load(), 1);
  // Asked again by the user, the job runs again.
  request_sync_run_now(*engine, "a");
  // Both conditions are needed: the last status can be visible before the run has left the set of
  // running jobs.
  ASSERT_TRUE(eventually([&] { return recorder->statuses("a").size() == 4 && running() == 0; }));
  EXPECT_EQ(recorder->statuses("a")[3].state, SyncJobState::Idle);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(SchedulerTest, ARunWhoseTaskThrowsKeepsTheJobsLastSuccessAndConflicts) {
  std::atomic<int> calls{0};
  scheduler->run_cycle = [&calls](CycleInputs, const SyncRunContext&, SyncEngine&, ReportedSet&,
                                  CycleReporter&) -> boost::asio::awaitable<std::expected<CycleOutcome, CoreError>> {
    // The first run succeeds with two conflicts, the second throws, and the third adds two more.
    // The total therefore reads 2, then still 2, then 4; a record lost in the throw would make the
    // third run end at 2.
    if (++calls == 2) throw std::runtime_error("the baseline could not be parsed");
    CycleOutcome outcome{{}, 0, true};
    outcome.counts.conflicts = 2;
    co_return outcome;
  };
  set_jobs({job("a", 60)});
  start();
  advance(6s);
  auto first = recorder->wait_statuses("a", 2);
  settle();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(first[1].state, SyncJobState::Idle);
  ASSERT_TRUE(first[1].last_success_at);
  request_sync_run_now(*engine, "a");
  ASSERT_TRUE(eventually([&] { return recorder->statuses("a").size() == 4 && running() == 0; }));
  const SyncJobStatus thrown = recorder->statuses("a")[3];
  EXPECT_EQ(thrown.state, SyncJobState::Error);
  EXPECT_EQ(thrown.last_success_at, first[1].last_success_at);
  EXPECT_EQ(thrown.conflicts, 2u);
  // The next run counts on from the record the thrown one gave back.
  request_sync_run_now(*engine, "a");
  ASSERT_TRUE(eventually([&] { return recorder->statuses("a").size() == 6 && running() == 0; }));
  EXPECT_EQ(recorder->statuses("a")[5].state, SyncJobState::Idle);
  EXPECT_EQ(recorder->statuses("a")[5].conflicts, 4u);
}

TEST_F(SchedulerTest, AConnectRunsTheJobsWaitingForThatAccountAtOnceAndNoOthers) {
  use_scripted_cycle();
  const CoreError not_connected = CoreError::expired_token("This account is not connected.");
  accounts->fail("acct-1", not_connected);
  accounts->fail("acct-2", not_connected);
  StoredJob mine = job("mine", 86400);
  StoredJob theirs = job("theirs", 86400);
  theirs.account_context_id = "acct-2";
  set_jobs({mine, theirs});
  start();
  advance(6s);
  settle();
  for (const char* id : {"mine", "theirs"}) {
    ASSERT_EQ(recorder->statuses(id).size(), 1u) << id;
    EXPECT_EQ(recorder->statuses(id)[0].waiting_reason, SyncWaitingReason::AccountNotConnected) << id;
    EXPECT_EQ(next_run_in(id), std::chrono::seconds(86400)) << id;
  }
  // No tick passes: the connect itself wakes the scheduler.
  accounts->connect("acct-1");
  wake_jobs_of_account(*scheduler, "acct-1");
  // Three statuses: the earlier Waiting, then Scanning and Idle from the new run.
  ASSERT_TRUE(eventually([&] { return recorder->statuses("mine").size() == 3 && running() == 0; }));
  EXPECT_EQ(recorder->statuses("mine")[2].state, SyncJobState::Idle);
  EXPECT_EQ(cycle.calls.load(), 1);
  // The clock has not moved since the first pass, so an untouched job still shows the full day.
  EXPECT_EQ(next_run_in("theirs"), std::chrono::seconds(86400));
  // A job that no longer waits keeps its next run through another connect.
  wake_jobs_of_account(*scheduler, "acct-1");
  advance(1s);
  settle();
  EXPECT_EQ(cycle.calls.load(), 1);
  // One second has passed since the run, and the second connect has not moved its next time
  // forward.
  EXPECT_EQ(next_run_in("mine"), std::chrono::seconds(86400) - 1s);
}

TEST_F(SchedulerTest, AConnectDuringARunThatFoundTheAccountNotConnectedMakesTheJobDueAtOnce) {
  accounts->fail("acct-1", CoreError::expired_token("This account is not connected."));
  set_jobs({job("a", 86400)});
  for (const bool connected_meanwhile : {false, true}) {
    SCOPED_TRACE(connected_meanwhile);
    {
      std::lock_guard lock(scheduler->timing_mutex);
      // An entry without a record is how a job looks while a run has it. The run started below
      // gets a fresh record of its own, and start is not called, so no loop interferes.
      scheduler->timing["a"].record.reset();
    }
    // The run waits on its lock while the account is connected.
    auto held = job_run_lock(*engine, "a")->try_lock();
    ASSERT_TRUE(held);
    std::atomic<bool> done{false};
    boost::asio::co_spawn(runtime.executor(), run_sync_job(scheduler, "a", std::make_shared<JobRunRecord>()),
                          [&](std::exception_ptr) { done.store(true); });
    // The account itself goes on failing in both rounds, so the run ends Waiting either way. The
    // wake alone makes the difference: without it the next run is 86400 s away, with it the job is
    // due after 0 s.
    if (connected_meanwhile) wake_jobs_of_account(*scheduler, "acct-1");
    held->unlock();
    // The completion handler writes to a variable of this loop round, so the round must not end
    // before the run has.
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    EXPECT_EQ(next_run_in("a"), connected_meanwhile ? std::chrono::seconds(0) : std::chrono::seconds(86400));
  }
}

}  // namespace
}  // namespace qv::sync
