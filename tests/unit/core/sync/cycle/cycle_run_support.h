// Running whole sync cycles in tests: a real folder, the S3 fake on loopback, the job's own
// directory, the engine's listeners and the run context a job run hands its cycle.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/semaphore.h"
#include "browse_test_support.h"
#include "core/sync/cycle/cycle_reporter.h"
#include "core/sync/cycle/sync_cycle.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/engine/sync_log.h"
#include "core/sync/jobs/sync_json.h"
#include "core/sync/state/baseline.h"
#include "core/sync/state/retry_table.h"
#include "fake_peer.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"
#include "tests/unit/core/sync/scan/fake_suite_support.h"

namespace qv::sync::testing {

// Every event of the sync channel, in the order sent; can act on a log entry as it is sent.
class ChannelRecorder final : public SyncListener {
 public:
  // The event is stored first and the hook runs on the sender's thread before this returns, so a
  // hook can change the folder or raise a stop while the cycle is still at that entry.
  bool on_sync_event(SyncEvent event) override {
    std::function<void(const SyncLogEntry&)> hook;
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      // Copied under the lock and called after its release: the mutex is not recursive, so a hook
      // that called events() or clear() with it held would deadlock.
      hook = on_entry;
    }
    if (const auto* logged = std::get_if<LogAppended>(&event); logged && hook) hook(logged->entry);
    return true;
  }
  // Answers a copy, so a caller can walk the events while more arrive.
  std::vector<SyncEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Assigned without the lock, so set it before the cycle starts.
  std::function<void(const SyncLogEntry&)> on_entry;

 private:
  mutable std::mutex mutex_;
  std::vector<SyncEvent> events_;
};

inline std::vector<std::string> kinds_of(const std::vector<SyncLogEntry>& entries) {
  std::vector<std::string> kinds;
  for (const SyncLogEntry& e : entries) kinds.emplace_back(kind_name(e.kind));
  return kinds;
}

// Modification time as the walk reads it.
inline std::int64_t mtime_nanos_of(const fs::path& path) {
  struct stat st {};
  // lstat reads a symbolic link's own time, not its target's. On failure the zeroed struct makes
  // the answer 0 and the test goes on, marked as failed.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

inline void set_mtime(const fs::path& path, std::chrono::system_clock::time_point at) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  // The first element leaves the access time as it is. The second splits the count into seconds
  // and the rest: 1500000000 becomes 1 s and 500000000 ns. The split needs a time at or after the
  // epoch, since a negative remainder is no valid nanosecond field.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {nanos / 1000000000, nanos % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class SyncCycleTest : public FakeSuiteTest<SyncCycleTest> {
 protected:
  // Lets the base, which takes this class as its template argument, reach the protected members
  // here.
  friend class FakeSuiteTest<SyncCycleTest>;
  static constexpr const char* kFakeConfig =
      R"({"region": "us-east-1",
          "keys": [{"access_key": "AKIDSYNCCYCLE", "secret_key": "sync-cycle-secret", "account": "111122223333"}],
          "buckets": [{"name": "sync"}, {"name": "far", "region": "eu-west-1"}]})";
  // This pair repeats the key in the JSON above; change both together.
  static constexpr const char* kAccessKey = "AKIDSYNCCYCLE";
  static constexpr const char* kSecretKey = "sync-cycle-secret";

  void SetUp() override {
    FakeSuiteTest::SetUp();
    // A fatal failure in the base's SetUp only returns from that function, so without this check
    // the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // The walk holds back what changed in the ten seconds before the cycle: start a minute on.
    clock_.set_wall(std::chrono::system_clock::now() + std::chrono::minutes(1));
    fs::create_directories(folder());
    fs::create_directories(job_dir());
    engine_->sync_subscribe(channel_);
    job_.job_id = "job-1";
    job_.account_context_id = "acct-1";
    job_.bucket = "sync";
    // Keys are the prefix followed by the path within the folder, so folder/docs/b.txt pairs with
    // p/docs/b.txt. The closing slash belongs to the prefix.
    job_.prefix = "p/";
    job_.folder = folder();
    job_.direction = SyncDirection::TwoWay;
  }

  fs::path folder() const { return dir_.path() / "folder"; }
  fs::path job_dir() const { return dir_.path() / "job"; }

  // Answers the object's ETag as the fake lists it.
  std::string put_object(const std::string& key, const std::string& body, const std::string& bucket = "sync") {
    // An answer without an ETag gives an empty string here rather than a failure, so a wrong
    // bucket or key shows up only in later checks.
    auto answer = fake_->control("POST", "s3/objects", {{"bucket", bucket}, {"key", key}, {"body", body}});
    return answer.value("etag", "");
  }
  fs::path file(const std::string& path, std::string_view content) { return write(fs::path("folder") / path, content); }
  // Objects of the bucket (the newest version of the first thousand keys), by key.
  nlohmann::json objects(const std::string& bucket = "sync") {
    return fake_->control("GET", "s3/state")["buckets"][bucket]["objects"];
  }

  // Built anew for each cycle, so a depth limit or case folding changed between two cycles takes
  // effect in the second.
  SyncRunContext run_context() {
    SyncRunContext context;
    context.transfers = transfers_;
    context.action_slots = slots_;
    context.stop_flag = stop_;
    // Shares no ownership: the pointer has an empty owner and merely points at the fixture's
    // clock, which is a member and must not be deleted. The context must therefore not outlive the
    // fixture.
    context.clock = std::shared_ptr<async::Clock>(std::shared_ptr<void>(), &clock_);
    context.walk_depth_limit = depth_limit_;
    context.case_folding = case_folding_;
    context.normalization = FoldSetting::Off;
    return context;
  }

  // Passes the fixture's own reported set, so what one cycle has logged is still known to the
  // next. Call run_cycle_of with an empty set to act as a restarted program.
  std::expected<CycleOutcome, CoreError> run_cycle() { return run_cycle_of(job_, reported_); }
  std::expected<CycleOutcome, CoreError> run_cycle_of(const StoredJob& job, ReportedSet& reported) {
    auto client = h_.clients->s3_client_for_bucket(job.account_context_id, job.bucket, s3::ClientKind::Transfer);
    // A client that cannot be made fails the test and also comes back as the cycle's error, so
    // callers need no check of their own.
    EXPECT_TRUE(client) << (client ? "" : core_error_diagnostic(client.error()));
    if (!client) return std::unexpected(client.error());
    const SyncRunContext context = run_context();
    CycleReporter reporter(job.job_id, engine_, context.clock, 0, std::nullopt, std::nullopt);
    // The cycle's start comes from the same clock as its context. With that clock a minute ahead,
    // a file written 2 s after SetUp is 58 s old to the cycle and is not held back.
    CycleInputs inputs{clock_.wall_now(), job, job_dir(), *client};
    // Placeholder until the lambda assigns the real outcome; seeing "not run" in a failure means
    // the cycle never got that far.
    std::expected<CycleOutcome, CoreError> out = std::unexpected(CoreError::internal("not run"));
    log_ = captured_stderr(
        [&] { out = h_.run(run_sync_cycle(std::move(inputs), context, *engine_, reported, reporter)); });
    return out;
  }

  // The job's log file, oldest first.
  std::vector<SyncLogEntry> logged() const {
    // The page comes newest first, hence the reversal. It holds at most 10000 entries.
    auto page = read_sync_log_page(job_dir(), std::nullopt, 10000);
    std::reverse(page.begin(), page.end());
    return page;
  }
  std::vector<SyncLogEntry> logged(SyncLogKind kind) const {
    std::vector<SyncLogEntry> out;
    // The vector answered by logged() lives until the loop ends and belongs to nobody else, so its
    // entries can be moved out.
    for (SyncLogEntry& e : logged()) {
      if (e.kind == kind) out.push_back(std::move(e));
    }
    return out;
  }
  std::vector<SyncJobStatus> statuses() const {
    std::vector<SyncJobStatus> out;
    for (const SyncEvent& e : channel_->events()) {
      if (const auto* changed = std::get_if<StatusChanged>(&e)) out.push_back(changed->status);
    }
    return out;
  }

  // Read from job_ at the time of the call, so change the job's folder or prefix before writing a
  // baseline for it.
  BaselineTarget target() const { return {job_.account_context_id, job_.bucket, job_.prefix, job_.folder}; }
  // As a cycle in this folder writes it, the folder's own device and inode with the entries, or
  // `folder_identity` in their place.
  void write_baseline(const BaselineEntries& entries, std::optional<qv::json::Value> folder_identity = std::nullopt) {
    struct stat st {};
    // The folder must exist by now, because its device and inode go into the file. A test that
    // passes another identity makes the cycle refuse the folder with PathRejected.
    EXPECT_EQ(::lstat(job_.folder.c_str(), &st), 0);
    JsonMembers extra;
    extra["folderIdentity"] = folder_identity.value_or(
        qv::json::Value{{"device", static_cast<std::uint64_t>(st.st_dev)}, {"inode", static_cast<std::uint64_t>(st.st_ino)}});
    auto bytes = encode_baseline_file(target(), entries, extra);
    ASSERT_TRUE(bytes);
    qv::testing::write_file(job_dir() / "baseline.json", *bytes);
  }
  BaselineEntries baseline_entries() {
    auto file = parse_baseline_file(qv::testing::read_file(job_dir() / "baseline.json"));
    EXPECT_TRUE(file);
    // A file that does not parse fails the test and reads as no entries, so the caller's own
    // comparisons still run.
    return file ? file->entries : BaselineEntries{};
  }
  // The entry both sides agree on: the file as it is and the object as the fake holds it.
  BaselineEntry agreed_entry(const std::string& path, const std::string& etag) {
    BaselineEntry entry;
    entry.local_size = fs::file_size(folder() / path);
    entry.local_mtime_nanos = mtime_nanos_of(folder() / path);
    entry.remote_etag = etag;
    // Taken from the local file, so the entry is right only for an object of the same length. The
    // file must exist, as fs::file_size throws otherwise.
    entry.remote_size = entry.local_size;
    entry.synced_at = 1700000000000;
    return entry;
  }

  // Goes to the job directory, where the next cycle finds it, so call it before run_cycle.
  void write_retry(const std::vector<std::pair<std::string, RetryEntry>>& entries) {
    RetryTable table(job_dir() / "retry.json");
    for (const auto& [path, entry] : entries) table.set(path, entry);
    save_retry_table(table);
  }
  static RetryEntry retry_entry(std::uint32_t attempts, std::int64_t next_attempt_at) {
    return RetryEntry{attempts, next_attempt_at, CoreError::network("The connection dropped."), {}};
  }

  // Retry times are compared on this clock: now_ms() - 1 is already due, while now_ms() + 3600000
  // keeps a path waiting for an hour.
  std::int64_t now_ms() const { return clock_.unix_now_ms(); }

  // Uses dir_ from the base class, which is built before this initialiser runs.
  std::shared_ptr<SyncEngine> engine_ = std::make_shared<SyncEngine>(nullptr, nullptr, dir_.path(), nullptr);
  std::shared_ptr<ChannelRecorder> channel_ = std::make_shared<ChannelRecorder>();
  // Shared by all cycles of a test. Once closed, the next cycle that needs an action ends as
  // cancelled.
  std::shared_ptr<async::Semaphore> slots_ = std::make_shared<async::Semaphore>(kSyncActionSlots);
  async::CancellationToken stop_;
  std::size_t depth_limit_ = kSyncWalkDepthLimit;
  FoldSetting case_folding_ = FoldSetting::Off;
  StoredJob job_;
  ReportedSet reported_;
  std::string log_;  // standard error of the last cycle
};

}  // namespace qv::sync::testing
