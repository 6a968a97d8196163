/*
 * Checks how one run of a sync job ends and what it leaves behind. The first tests take the pure
 * rules alone: which error leads to which end, how long to back off, and how a steady time becomes
 * wall-clock milliseconds. The others store jobs with set_jobs, run one directly with run_job, and
 * then compare the published statuses, the job's log, its timing entry and the number of cycles
 * started. A scripted cycle usually stands in for the real one, and its answer has to be set
 * before the run.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/sync/engine/sync_log.h"
#include "core/sync/scheduler/job_run.h"
#include "core/sync/scheduler/job_run_outcome.h"
#include "tests/unit/core/sync/scheduler/scheduler_test_support.h"

namespace qv::sync {
namespace {

using namespace std::chrono_literals;
using testing::captured_log;
using testing::contains;

// One error of every kind, in the order of the kinds.
std::vector<CoreError> one_error_of_each_kind() {
  return {
      CoreError::access_denied("No."),
      CoreError::expired_token("Expired."),
      CoreError::invalid_token("Bad token."),
      CoreError::signature_does_not_match("Bad signature."),
      CoreError::mfa_required("acct-1", "arn:mfa", "Code needed."),
      CoreError::account_mismatch("111111111111", "222222222222", "Other account."),
      CoreError::credential_store_unavailable("No keyring."),
      CoreError::unknown_account_context("acct-1", "Not configured."),
      CoreError::no_such_bucket("b", "No bucket."),
      CoreError::no_such_key("b", "k", "No key."),
      CoreError::region_redirect("b", "eu-west-1", "Elsewhere."),
      CoreError::throttled(1000, "Slow down."),
      CoreError::network("Down."),
      CoreError::path_rejected("/f", PathRejectedReason::ReservedLocation, "Not there."),
      CoreError::conflict("k", "Changed."),
      CoreError::cancelled("Stopped."),
      CoreError::invalid_input("prefix", "Bad."),
      CoreError::not_implemented("x", "Not here."),
      CoreError::update_verification_failed("Bad update."),
      CoreError::update_unavailable(UpdateUnavailableReason::CheckFailed, "No update."),
      CoreError::browser_unavailable("No browser."),
      CoreError::internal("Broken."),
  };
}

TEST(JobRunOutcome, FailuresBeforeAndInTheCycleEndTheRunByTheirKind) {
  using K = RunEnd::Kind;
  using R = SyncWaitingReason;
  struct Expect {
    K kind;
    std::optional<R> reason;
  };
  const Expect not_connected{K::Waiting, R::AccountNotConnected};
  const Expect backoff{K::Waiting, R::Backoff};
  // Error carries no waiting reason, so the optional stays empty; the two Waiting ends differ in
  // their reason alone.
  const Expect error{K::Error, std::nullopt};
  // Per kind, in kind order: before the cycle (account or client), then from the cycle.
  const std::vector<std::pair<Expect, Expect>> table = {
      {not_connected, not_connected}, {not_connected, not_connected}, {not_connected, not_connected},
      {not_connected, not_connected}, {not_connected, not_connected}, {not_connected, not_connected},
      {not_connected, not_connected},
      {error, error},                                     // UnknownAccountContext
      {backoff, error},                                   // NoSuchBucket
      {backoff, backoff}, {backoff, backoff}, {backoff, backoff}, {backoff, backoff},
      {backoff, {K::Waiting, R::FolderUnavailable}},      // PathRejected
      {backoff, backoff}, {backoff, backoff},             // Conflict, Cancelled
      {backoff, error}, {backoff, error},                 // InvalidInput, NotImplemented
      {backoff, backoff}, {backoff, backoff}, {backoff, backoff}, {backoff, backoff},
  };
  const std::vector<CoreError> errors = one_error_of_each_kind();
  // These have to stop the test, because the loop below indexes the table with positions taken
  // from the error list.
  ASSERT_EQ(errors.size(), kCoreErrorKindCount);
  ASSERT_EQ(table.size(), kCoreErrorKindCount);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    ASSERT_EQ(static_cast<std::size_t>(errors[i].kind()), i);
    // The same error can end a run differently by where it arose. NoSuchBucket before the cycle is
    // a Backoff, but from the cycle it is an Error. Before the cycle UnknownAccountContext is the
    // one kind that gives Error; from the cycle NoSuchBucket, InvalidInput and NotImplemented do
    // as well.
    const RunEnd before = run_end_before_cycle(errors[i]);
    const RunEnd after = run_end_of_cycle(errors[i]);
    EXPECT_EQ(before.kind, table[i].first.kind) << "before the cycle, kind " << i;
    EXPECT_EQ(before.reason, table[i].first.reason) << "before the cycle, kind " << i;
    EXPECT_EQ(after.kind, table[i].second.kind) << "from the cycle, kind " << i;
    EXPECT_EQ(after.reason, table[i].second.reason) << "from the cycle, kind " << i;
    // The end keeps the original error whole, which is what lets the status show its message and
    // details later.
    EXPECT_EQ(before.error, errors[i]);
    EXPECT_EQ(after.error, errors[i]);
  }
}

TEST(JobRunOutcome, TheBackoffDoublesFromAMinuteToAnHour) {
  // The wait is 60 s doubled n - 1 times and capped at an hour: n = 6 gives 60 * 32 = 1920, and n
  // = 7 would give 3840, so it becomes 3600. The counts 32, 33 and the largest 32-bit value check
  // that the doubling stops at the cap and does not overflow.
  const std::vector<std::pair<std::uint32_t, std::chrono::seconds>> cases = {
      {1, 60s},   {2, 120s},  {3, 240s},   {4, 480s},   {5, 960s},          {6, 1920s},
      {7, 3600s}, {8, 3600s}, {32, 3600s}, {33, 3600s}, {4294967295u, 3600s},
  };
  for (const auto& [n, backoff] : cases) EXPECT_EQ(job_backoff(n), backoff) << n;
}

TEST(JobRunOutcome, ANextRunTimeIsShownOnTheWallClockAndSaturates) {
  const auto now = std::chrono::steady_clock::time_point{} + 1000s;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The distance from now is added to the wall time: 60 s is 60000 ms, and 5000 + 60000 = 65000.
  EXPECT_EQ(wall_ms_of(now + 60s, now, 5000), 65000);
  EXPECT_EQ(wall_ms_of(now - 60s, now, 5000), 5000);  // already past: now
  // Only 10 ms remain below the largest value, so adding 60000 would overflow a signed integer;
  // the result stops at the maximum.
  EXPECT_EQ(wall_ms_of(now + 60s, now, kMax - 10), kMax);
}

class JobRunTest : public testing::SchedulerFixture {
 public:
  // A job without statuses gives a default one, so a run that published nothing shows up as failed
  // expectations and not as a read of an empty vector.
  SyncJobStatus last_status(const std::string& id) {
    auto statuses = recorder->statuses(id);
    return statuses.empty() ? SyncJobStatus{} : statuses.back();
  }
  // Reads the log back from the job's own directory under the data directory, newest entry first
  // and at most 100 of them, so the tests see what was really written to disk.
  std::vector<SyncLogEntry> log_of(const std::string& id) {
    return read_sync_log_page(data_dir() / "sync" / id, std::nullopt, 100);
  }
  void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

// A fresh fixture for each row of a table.
class RunCase final : public JobRunTest {
 public:
  void TestBody() override {}
};

TEST_F(JobRunTest, EachStepThatFailsEndsTheRunWithItsStatus) {
  using R = SyncWaitingReason;
  struct Case {
    std::string name;
    // Runs before the jobs are stored, so it may change jobs[0], add further jobs, or break the
    // accounts, the folder or the clients.
    std::function<void(RunCase&, std::vector<StoredJob>&)> arrange;
    SyncJobState state;
    std::optional<R> reason;
    CoreErrorKind kind;
    std::optional<std::chrono::seconds> next;  // interval 300
    int cycles;                               // cycles started
    bool logged;                              // a CycleFailed entry
  };
  // The error is captured by value because the returned function runs long after this call has
  // ended.
  auto cycle_fails = [](CoreError e) {
    return [e](RunCase& t, std::vector<StoredJob>&) { t.cycle.answer_with(std::unexpected(e)); };
  };
  const std::vector<Case> cases = {
      {"unknown account",
       [](RunCase& t, auto&) {
         t.accounts->fail("acct-1", CoreError::unknown_account_context("acct-1", "Not configured."));
       },
       SyncJobState::Error, std::nullopt, CoreErrorKind::UnknownAccountContext, std::nullopt, 0, false},
      {"account not connected",
       [](RunCase& t, auto&) { t.accounts->fail("acct-1", CoreError::expired_token("Connect it.")); },
       SyncJobState::Waiting, R::AccountNotConnected, CoreErrorKind::ExpiredToken, 300s, 0, false},
      {"resolved as another context", [](RunCase& t, auto&) { t.accounts->connect("acct-1", std::nullopt, "acct-2"); },
       SyncJobState::Error, std::nullopt, CoreErrorKind::Internal, std::nullopt, 0, false},
      {"another AWS account than the recorded one",
       [](RunCase& t, auto&) {
         // The account connects as 2222..., while the identity file of job "j" names 1111.... The
         // file has to be in place before the run, which compares the two and stops ahead of its
         // cycle.
         t.accounts->connect("acct-1", "222222222222");
         t.write_file(t.data_dir() / "sync" / "j" / "identity.json",
                      R"({"version":1,"confirmedAccountId":"111111111111"})");
       },
       SyncJobState::Waiting, R::AccountNotConnected, CoreErrorKind::AccountMismatch, 300s, 0, false},
      {"folder inside the data directory",
       [](RunCase& t, std::vector<StoredJob>& jobs) {
         // The folder is created so that its location is what gets refused. A missing folder also
         // gives PathRejected, but as a Waiting run that tries again, as the "folder removed" row
         // shows.
         jobs[0].folder = t.data_dir() / "inside";
         fs::create_directories(jobs[0].folder);
       },
       SyncJobState::Error, std::nullopt, CoreErrorKind::PathRejected, std::nullopt, 0, false},
      {"folder holding another job's",
       [](RunCase& t, std::vector<StoredJob>& jobs) {
         // The second job's folder lies below the first one's, and the first is the job that runs.
         // The overlap ends it in Error, without a next run.
         StoredJob inner = t.job("inner");
         inner.folder = jobs[0].folder / "inner";
         fs::create_directories(inner.folder);
         jobs.push_back(inner);
       },
       SyncJobState::Error, std::nullopt, CoreErrorKind::PathRejected, std::nullopt, 0, false},
      {"location holding another job's",
       [](RunCase& t, std::vector<StoredJob>& jobs) {
         StoredJob other = t.job("other");
         other.bucket = jobs[0].bucket;
         // The other job's prefix extends this one's in the same bucket, so its keys would fall
         // inside this job's location too.
         other.prefix = jobs[0].prefix + "x/";
         jobs.push_back(other);
       },
       SyncJobState::Error, std::nullopt, CoreErrorKind::InvalidInput, std::nullopt, 0, false},
      {"folder removed",
       [](RunCase&, std::vector<StoredJob>& jobs) { fs::remove_all(jobs[0].folder); },
       SyncJobState::Waiting, R::FolderUnavailable, CoreErrorKind::PathRejected, 300s, 0, false},
      {"no S3 client",  // clients that were never given a runtime cannot be built
       [](RunCase& t, auto&) { t.scheduler->clients = std::make_shared<s3::S3Clients>(t.accounts); },
       SyncJobState::Waiting, R::Backoff, CoreErrorKind::Internal, 300s, 0, false},
      {"cycle: no such bucket", cycle_fails(CoreError::no_such_bucket("b", "Gone.")), SyncJobState::Error,
       std::nullopt, CoreErrorKind::NoSuchBucket, std::nullopt, 1, true},
      {"cycle: throttled", cycle_fails(CoreError::throttled(std::nullopt, "Slow.")), SyncJobState::Waiting,
       R::Backoff, CoreErrorKind::Throttled, 300s, 1, true},
      {"cycle: folder refused", cycle_fails(CoreError::path_rejected("/f", PathRejectedReason::Empty, "Gone.")),
       SyncJobState::Waiting, R::FolderUnavailable, CoreErrorKind::PathRejected, 300s, 1, true},
      {"cycle: credentials", cycle_fails(CoreError::access_denied("No.")), SyncJobState::Waiting,
       R::AccountNotConnected, CoreErrorKind::AccessDenied, 300s, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that accounts, recorder, log and timing start empty for the row;
    // the counts checked below would otherwise include earlier rows.
    RunCase t;
    t.use_scripted_cycle();
    std::vector<StoredJob> jobs{t.job("j")};
    c.arrange(t, jobs);
    t.set_jobs(jobs);
    t.run_job("j");
    const SyncJobStatus status = t.last_status("j");
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.waiting_reason, c.reason);
    ASSERT_TRUE(status.last_error);
    EXPECT_EQ(status.last_error->kind(), c.kind) << core_error_diagnostic(*status.last_error);
    // The next run is kept twice: as a steady time in the timing entry, read here, and as
    // wall-clock milliseconds in the status, checked next. Both are set for Waiting and empty for
    // Error.
    EXPECT_EQ(t.next_run_in("j"), c.next);
    EXPECT_EQ(status.next_run_at.has_value(), c.next.has_value());
    if (c.next) {
      // For a 300 s job this is 300 * 1000 = 300000 ms. The first backoff of 60 s is shorter than
      // the interval, so the interval decides.
      EXPECT_EQ(*status.next_run_at - *status.last_run_finished_at, c.next->count() * 1000);
    }
    EXPECT_EQ(t.cycle.calls.load(), c.cycles);
    // Only a run that got as far as its cycle shows a start time and a Scanning status.
    EXPECT_EQ(status.last_run_started_at.has_value(), c.cycles > 0);
    // A run that reaches its cycle publishes Scanning and then its end; a run stopped earlier
    // publishes its end alone.
    EXPECT_EQ(t.recorder->statuses("j").size(), c.cycles > 0 ? 2u : 1u);
    const auto log = t.log_of("j");
    if (c.logged) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].kind, SyncLogKind::CycleFailed);
      EXPECT_EQ(log[0].level, SyncLogLevel::Error);
      EXPECT_EQ(log[0].error, status.last_error);
      // The failure is both written to disk and reported, and the two entries have to be equal, or
      // a live view and a reloaded log would disagree.
      ASSERT_EQ(t.recorder->entries().size(), 1u);
      EXPECT_EQ(t.recorder->entries()[0], log[0]);
    } else {
      EXPECT_TRUE(log.empty());
    }
  }
}

TEST_F(JobRunTest, ADailyJobWhoseCycleCannotReachTheServiceWaitsADay) {
  // The real cycle, against a loopback port nothing listens on.
  set_jobs({job("j", 86400)});
  run_job("j");
  const SyncJobStatus status = last_status("j");
  EXPECT_EQ(status.state, SyncJobState::Waiting);
  EXPECT_EQ(status.waiting_reason, SyncWaitingReason::Backoff);
  ASSERT_TRUE(status.last_error);
  EXPECT_EQ(status.last_error->kind(), CoreErrorKind::Network) << core_error_diagnostic(*status.last_error);
  // The first Waiting of a daily job waits the whole day, not a minute.
  EXPECT_EQ(next_run_in("j"), std::chrono::seconds(86400));
  const auto log = log_of("j");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().kind, SyncLogKind::CycleFailed);  // newest first
  EXPECT_EQ(log.front().error, status.last_error);
}

TEST_F(JobRunTest, AFolderThatNowLeadsElsewhereThroughALinkIsNeverFollowed) {
  use_scripted_cycle();
  StoredJob j = job("j");
  const fs::path elsewhere = folder("elsewhere");
  // The real folder has to go first, since a symlink cannot be created at a path that exists.
  fs::remove_all(j.folder);
  fs::create_directory_symlink(elsewhere, j.folder);
  set_jobs({j});
  const std::string log = captured_log([&] { run_job("j"); });
  EXPECT_TRUE(contains(log, "a sync job's folder no longer resolves to the path it was granted; not following it"))
      << log;
  const SyncJobStatus status = last_status("j");
  EXPECT_EQ(status.state, SyncJobState::Waiting);
  EXPECT_EQ(status.waiting_reason, SyncWaitingReason::FolderUnavailable);
  // The error names the path stored in the job, not the place the link leads to.
  EXPECT_EQ(status.last_error,
            CoreError::path_rejected(j.folder.string(), PathRejectedReason::ReservedLocation,
                                     "This sync job's folder is unavailable: it now points somewhere else. Quorvane "
                                     "will not follow it. Nothing has been changed on either side, and the job will "
                                     "run again once the folder is back."));
  EXPECT_EQ(cycle.calls.load(), 0);
  // With no cycle started and nothing in the target, the run has left no trace behind the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(next_run_in("j"), std::chrono::seconds(300));
}

TEST_F(JobRunTest, WaitingRunsBackOffFurtherEachTimeUntilARunCompletes) {
  use_scripted_cycle();
  struct Case {
    std::uint32_t interval;
    std::vector<std::int64_t> delays;  // seconds after each Throttled run in a row
  };
  // Each delay is the longer of the interval and the backoff. At 300 s the first three backoffs of
  // 60, 120 and 240 are hidden by the interval, and the fourth, 480, is the first to exceed it. A
  // daily interval is longer than the cap of 3600, so it never changes.
  const std::vector<Case> cases = {
      {60, {60, 120, 240, 480, 960, 1920, 3600, 3600}},
      {300, {300, 300, 300, 480, 960, 1920, 3600, 3600}},
      {86400, {86400, 86400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    set_jobs({job("j", c.interval)});
    {
      // The rows share one fixture and one job id, and each row ends after one failed run. Without
      // the clearing, the 300 s row would begin at its second failure and its third delay would be
      // 480 instead of 300.
      std::lock_guard lock(scheduler->timing_mutex);
      scheduler->timing.clear();
    }
    cycle.answer_with(std::unexpected(CoreError::throttled(std::nullopt, "Slow down.")));
    for (std::int64_t delay : c.delays) {
      run_job("j");
      EXPECT_EQ(next_run_in("j"), std::chrono::seconds(delay));
    }
    EXPECT_EQ(record_of("j").consecutive_failures, c.delays.size());
    // A completed run starts the count again.
    cycle.answer_with(CycleOutcome{{}, 0, false});
    // The outcome's last field is false here, so completing is enough to reset the count, even for
    // a run that does not report full success.
    run_job("j");
    EXPECT_EQ(record_of("j").consecutive_failures, 0u);
    cycle.answer_with(std::unexpected(CoreError::throttled(std::nullopt, "Slow down.")));
    run_job("j");
    // One failure after the reset is back at 60 s, or at the interval where that is longer.
    EXPECT_EQ(next_run_in("j"), std::chrono::seconds(std::max<std::uint32_t>(60, c.interval)));
  }
}

TEST_F(JobRunTest, ACompletedRunAddsItsConflictsAndOnlyACleanOneCountsAsASuccess) {
  use_scripted_cycle();
  set_jobs({job("j")});
  SyncCycleCounts counts;
  counts.conflicts = 2;
  // Three failed files and a false last field: the run ends Idle without an error, yet it gets no
  // success time.
  cycle.answer_with(CycleOutcome{counts, 3, false});
  run_job("j");
  SyncJobStatus status = last_status("j");
  EXPECT_EQ(status.state, SyncJobState::Idle);
  EXPECT_FALSE(status.last_error);
  EXPECT_EQ(status.conflicts, 2u);
  EXPECT_EQ(status.failed_files, 3u);
  EXPECT_FALSE(status.last_success_at);
  // The test clock stands still during a run, so the start time can be compared exactly.
  EXPECT_EQ(status.last_run_started_at, clock->unix_now_ms());
  EXPECT_EQ(*status.next_run_at - *status.last_run_finished_at, 300'000);

  clock->advance(300s);
  counts.conflicts = 1;
  cycle.answer_with(CycleOutcome{counts, 0, true});
  run_job("j");
  status = last_status("j");
  // Conflicts add up over runs, 2 + 1 = 3, while failed files describe the latest run and go from
  // 3 to 0.
  EXPECT_EQ(status.conflicts, 3u);
  EXPECT_EQ(status.failed_files, 0u);
  EXPECT_EQ(status.last_success_at, clock->unix_now_ms());
  // The Scanning status of the second run showed the first run's total and no end time.
  const auto statuses = recorder->statuses("j");
  // Two runs publish two statuses each, so index 2 is the Scanning status of the second run.
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[2].state, SyncJobState::Scanning);
  EXPECT_EQ(statuses[2].conflicts, 2u);
  EXPECT_FALSE(statuses[2].last_run_finished_at);
  EXPECT_FALSE(statuses[2].next_run_at);

  // A later failure keeps the success time; an identity recorded on the way stays.
  accounts->fail("acct-1", CoreError::expired_token("Connect it."));
  run_job("j");
  EXPECT_EQ(last_status("j").last_success_at, status.last_success_at);
  // This run fails before its cycle and so has no start of its own; the time of the run before it
  // is carried over.
  EXPECT_EQ(last_status("j").last_run_started_at, status.last_run_started_at);
}

TEST_F(JobRunTest, ARunOfAJobRemovedOrDisabledMeanwhilePublishesNothing) {
  use_scripted_cycle();
  StoredJob off = job("off");
  off.enabled = false;
  set_jobs({off});
  run_job("gone");
  run_job("off");
  EXPECT_TRUE(recorder->statuses("gone").empty());
  EXPECT_TRUE(recorder->statuses("off").empty());
  EXPECT_EQ(cycle.calls.load(), 0);
  std::lock_guard lock(scheduler->timing_mutex);
  // The timing entries the test made stand for jobs the scheduler still knew; a removed job's
  // entry is gone before its run ends, and then its record goes too.
  EXPECT_TRUE(scheduler->timing.at("off").record);
  EXPECT_FALSE(scheduler->timing.at("off").next_run_at);
}

TEST_F(JobRunTest, ARecordWhoseTimingEntryWentIsDropped) {
  use_scripted_cycle();
  set_jobs({job("j")});
  // The hold is set before the run begins, or the cycle could answer before the entry is erased.
  // The run blocks its caller, hence the separate thread.
  cycle.hold.store(true);
  std::thread run([&] { run_job("j"); });
  ASSERT_TRUE(eventually([&] { return cycle.calls.load() == 1; }));
  {
    // The lock is held for this block alone. Keeping it until the join would deadlock with a run
    // that needs the mutex to give its record back.
    std::lock_guard lock(scheduler->timing_mutex);
    scheduler->timing.erase("j");
  }
  cycle.release();
  run.join();
  std::lock_guard lock(scheduler->timing_mutex);
  // The ending run has to look its entry up and drop the record when it is gone; creating the
  // entry anew would bring a removed job back.
  EXPECT_FALSE(scheduler->timing.contains("j"));
}

}  // namespace
}  // namespace qv::sync
