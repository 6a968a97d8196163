/*
 * Covers what happens to a file that fails to sync. record_sync_failure works through a context
 * that refers to the fixture's table, counters, clean flag, log and engine, so one call sets the
 * next attempt, counts the failure, appends a log entry and raises an event. Other tests load and
 * save retry.json directly, where the changed flag decides whether a save writes. The last test
 * resets a job, which deletes its baseline and retry table and keeps its log and identity.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/sync/engine/sync_engine.h"
#include "base/async/runtime.h"
#include "core/sync/engine/sync_log.h"
#include "core/sync/engine/sync_log_writer.h"
#include "core/sync/state/job_reset.h"
#include "core/sync/state/retry_table.h"
#include "tests/unit/core/sync/jobs/sync_test_support.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::write_file;
using testing::captured_log;
using testing::contains;

// Cycle start in milliseconds. Next attempts are counted from it, not from the clock that stamps
// log entries.
constexpr std::int64_t kStart = 1000000;

class CountingListener final : public SyncListener {
 public:
  bool on_sync_event(SyncEvent event) override {
    events.push_back(std::move(event));
    return true;
  }
  std::vector<SyncEvent> events;
};

class RetryTest : public testing::SyncTest {
 protected:
  // The table is loaded before the body creates the job directory, so it starts empty. The lambda
  // is the clock for log entries, fixed at 77 so that it can't be confused with kStart.
  RetryTest()
      : engine(std::make_shared<SyncEngine>(nullptr, nullptr, dir.path(), nullptr)),
        table(load_retry_table(job_dir())),
        log(SyncLogWriter::create(open_sync_log("sync-1", job_dir()), runtime.executor())),
        context{table, kStart, counts, clean, *log, *engine, [] { return std::int64_t{77}; }} {
    fs::create_directories(job_dir());
    engine->sync_subscribe(listener);
  }
  fs::path job_dir() const { return dir.path() / "sync" / "sync-1"; }
  // Discards the log text; tests that check it call record_sync_failure themselves.
  void fail(const std::string& path, CoreError error) {
    (void)captured_log([&] { record_sync_failure(context, path, std::move(error)); });
  }

  // Entries written so far, read from the file.
  std::vector<SyncLogEntry> written_entries() {
    // Entries are written through the runtime, so the flush must finish before the file is read,
    // or the latest ones could be missing.
    EXPECT_TRUE(runtime.block_on(log->flush()));
    return read_sync_log_page(job_dir(), std::nullopt, 10);
  }

  // Member order matters: the log needs the runtime's executor, and the context is built from the
  // table, counts, flag, log and engine. Destruction runs in reverse, so the context goes before
  // what it refers to.
  async::Runtime runtime{2, 1};
  std::shared_ptr<SyncEngine> engine;
  RetryTable table;
  std::shared_ptr<SyncLogWriter> log;
  SyncCycleCounts counts;
  bool clean = true;
  SyncFailureContext context;
  std::shared_ptr<CountingListener> listener = std::make_shared<CountingListener>();
};

TEST(RetryDelay, DoublesFromAMinuteToAnHourAndWaitsAnHourAtOnceForLastingFaults) {
  struct Case {
    CoreErrorKind kind;
    std::uint32_t attempts;
    std::int64_t delay_ms;
  };
  // The delay is 60000 ms doubled for each attempt after the first: attempt 6 gives 60000 * 32 =
  // 1920000, and attempt 7 would give 3840000 but is held at 3600000. Attempts 33 and 4294967295
  // guard against a shift or product that overflows and yields a short delay. NoSuchKey is not
  // among the lasting faults and starts at a minute.
  const std::vector<Case> cases = {
      {CoreErrorKind::Network, 1, 60000},          {CoreErrorKind::Throttled, 2, 120000},
      {CoreErrorKind::Network, 6, 1920000},        {CoreErrorKind::Network, 7, 3600000},
      {CoreErrorKind::Network, 33, 3600000},       {CoreErrorKind::Network, 4294967295u, 3600000},
      {CoreErrorKind::AccessDenied, 1, 3600000},   {CoreErrorKind::NoSuchBucket, 1, 3600000},
      {CoreErrorKind::PathRejected, 1, 3600000},   {CoreErrorKind::InvalidInput, 1, 3600000},
      {CoreErrorKind::NotImplemented, 1, 3600000}, {CoreErrorKind::NoSuchKey, 1, 60000},
  };
  for (const Case& c : cases) EXPECT_EQ(retry_delay_ms(c.kind, c.attempts), c.delay_ms) << c.attempts;
}

TEST_F(RetryTest, AFailureBacksTheFileOffCountsItAndLogsAFailedEntry) {
  fail("a.txt", CoreError::network("Down."));
  fail("a.txt", CoreError::network("Down again."));
  const RetryEntry* entry = table.find("a.txt");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->attempts, 2u);
  // The second failure waits two minutes from the cycle start, not from the previous due time.
  EXPECT_EQ(entry->next_attempt_at, kStart + 120000);
  EXPECT_EQ(entry->last_error, CoreError::network("Down again."));
  EXPECT_EQ(counts.failed, 2u);
  EXPECT_FALSE(clean);
  EXPECT_TRUE(table.changed);
  ASSERT_EQ(listener->events.size(), 2u);
  // The second event belongs to the second failure, so its sequence number and attempt are both 2.
  const auto& appended = std::get<LogAppended>(listener->events[1]);
  EXPECT_EQ(appended.entry.seq, 2u);
  EXPECT_EQ(appended.entry.at, 77);
  EXPECT_EQ(appended.entry.kind, SyncLogKind::Failed);
  EXPECT_EQ(appended.entry.level, SyncLogLevel::Error);
  EXPECT_EQ(appended.entry.attempt, 2u);
  EXPECT_EQ(appended.entry.next_retry_at, kStart + 120000);
  EXPECT_EQ(written_entries().size(), 2u);
}

TEST_F(RetryTest, AttemptsAndTimesSaturate) {
  // Starts at the largest 32-bit count; one more failure must not wrap it to 0, which would bring
  // back the short delays.
  table.set("a", RetryEntry{4294967295u, 0, CoreError::network("x"), {}});
  counts.failed = 4294967295u;
  // Leaves 10 ms below the 64-bit maximum, so adding the hour's delay would overflow if it weren't
  // clamped.
  context.cycle_started_at = std::numeric_limits<std::int64_t>::max() - 10;
  fail("a", CoreError::network("y"));
  EXPECT_EQ(table.find("a")->attempts, 4294967295u);
  EXPECT_EQ(table.find("a")->next_attempt_at, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(counts.failed, 4294967295u);
}

TEST_F(RetryTest, AtTheCapTheSoonestDueEntryGoesEvenWhenItIsTheNewOne) {
  // Fills the table to its cap. Due times run from kStart + 50000 to kStart + 650000, and every
  // seventh entry shares the smallest. The new failure is due at kStart + 60000, later than that
  // group, so f0 goes and the new entry stays.
  for (int i = 0; i < 10000; ++i) {
    table.set("f" + std::to_string(i), RetryEntry{1, kStart + 50000 + (i % 7) * 100000, CoreError::network("x"), {}});
  }
  // "f0" and "f7" share the smallest time; the smaller path goes first.
  std::string logged = captured_log([&] { record_sync_failure(context, "new", CoreError::network("y")); });
  EXPECT_EQ(table.files().size(), 10000u);
  EXPECT_EQ(table.find("f0"), nullptr);
  EXPECT_NE(table.find("f7"), nullptr);
  EXPECT_NE(table.find("new"), nullptr);
  EXPECT_TRUE(contains(logged, "a sync job's retry table is at its cap; forgot the soonest-due entries kept=10000"))
      << logged;
  // Sooner than every other entry: the new one itself is forgotten.
  context.cycle_started_at = 0;
  // With the cycle starting at 0 this failure is due at 60000, well before the earliest held entry
  // at 1050000, so it is the one dropped.
  fail("newer", CoreError::network("z"));
  EXPECT_EQ(table.files().size(), 10000u);
  EXPECT_EQ(table.find("newer"), nullptr);
  // A path already held never grows the table.
  logged = captured_log([&] { record_sync_failure(context, "f7", CoreError::network("z")); });
  EXPECT_FALSE(contains(logged, "at its cap")) << logged;
  EXPECT_NE(table.find("f7"), nullptr);
}

TEST_F(RetryTest, TheFileKeepsUnknownKeysAcceptsAnyVersionAndIsSavedOnlyWhenChanged) {
  write_file(job_dir() / "retry.json",
             R"({"zz":[1],"version":7,"files":{"b":{"lastError":{"kind":"Network","message":"m"},"attempts":3,)"
             R"("nextAttemptAt":-4,"note":{"k":1}},"a":{"attempts":1,"nextAttemptAt":9,"lastError":{"kind":"Cancelled","message":"c"}}},"aa":true})");
  RetryTable loaded = load_retry_table(job_dir());
  ASSERT_EQ(loaded.files().size(), 2u);
  save_retry_table(loaded);  // unchanged: not written
  // A save writes version 1, so a remaining 7 proves that the file wasn't touched.
  EXPECT_TRUE(contains(read_file(job_dir() / "retry.json"), "\"version\":7"));
  forget_retry_entry(loaded, "missing");
  // Forgetting an absent path must not mark the table, or the next save would rewrite the file for
  // nothing.
  EXPECT_FALSE(loaded.changed);
  forget_retry_entry(loaded, "a");
  save_retry_table(loaded);
  EXPECT_FALSE(loaded.changed);
  // Known members come out in a fixed order whatever order they were read in, followed by the
  // unknown ones. Top-level unknown keys are sorted, so aa precedes zz.
  EXPECT_EQ(read_file(job_dir() / "retry.json"),
            R"({"version":1,"files":{"b":{"attempts":3,"nextAttemptAt":-4,"lastError":{"kind":"Network","message":"m"},)"
            R"("note":{"k":1}}},"aa":true,"zz":[1]})"
            "\n");
}

TEST_F(RetryTest, AnUnreadableOrMalformedTableIsEmptyAndLeftUntilTheNextSave) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const std::string entry = R"("attempts":1,"nextAttemptAt":9)";
  // In turn: no version, an entry without lastError, an unknown error kind, a repeated version and
  // text after the document. A single bad entry empties the whole table instead of being skipped.
  const std::vector<Case> cases = {
      {"{\"files\":{}}", "malformed"},
      {"{\"version\":1,\"files\":{\"a\":{" + entry + "}}}", "malformed"},
      {"{\"version\":1,\"files\":{\"a\":{" + entry + ",\"lastError\":{\"kind\":\"Nope\",\"message\":\"m\"}}}}",
       "malformed"},
      {"{\"version\":1,\"version\":1}", "malformed"},
      {"{\"version\":1} trailing", "malformed"},
  };
  for (const Case& c : cases) {
    write_file(job_dir() / "retry.json", c.text);
    RetryTable loaded;
    const std::string logged = captured_log([&] { loaded = load_retry_table(job_dir()); });
    EXPECT_TRUE(loaded.files().empty());
    EXPECT_TRUE(contains(logged, c.logged)) << c.text.substr(0, 80) << logged;
    // Loading must not repair or remove the file.
    EXPECT_EQ(fs::file_size(job_dir() / "retry.json"), c.text.size());
  }
}

TEST_F(RetryTest, ATableFarLargerThanAnyWrittenIsReadAndOnlyOnePastTheBoundIsSkipped) {
  const std::string table = R"({"version":1,"files":{"a":{"attempts":2,"nextAttemptAt":9,)"
                            R"("lastError":{"kind":"Network","message":"m"}}}})";
  // Appends 65 MiB of spaces, which JSON allows after the document, so the size grows while the
  // content stays the same.
  write_file(job_dir() / "retry.json", table + std::string(std::size_t{65} << 20, ' '));
  EXPECT_EQ(load_retry_table(job_dir()).files().size(), 1u);

  write_file(job_dir() / "retry.json", table);
  // Extends the file with zero bytes to one past the bound without building that text in memory.
  // The log must name the size, which shows that the length is judged ahead of the content.
  fs::resize_file(job_dir() / "retry.json", kMaxRetryFileBytes + 1);
  RetryTable loaded;
  const std::string logged = captured_log([&] { loaded = load_retry_table(job_dir()); });
  EXPECT_TRUE(loaded.files().empty());
  EXPECT_TRUE(contains(logged, "a sync retry table was skipped for its size")) << logged;
  EXPECT_EQ(fs::file_size(job_dir() / "retry.json"), kMaxRetryFileBytes + 1);
}

TEST_F(RetryTest, AResetDeletesTheBaselineAndRetryTableAndNothingElse) {
  // The text x is valid for none of these files. The reset logs the malformed retry table and
  // still deletes it.
  for (const char* name : {"baseline.json", "retry.json", "log.jsonl", "identity.json"}) write_file(job_dir() / name, "x");
  BaselineResetOutcome outcome;
  const std::string logged = captured_log([&] { outcome = reset_job_baseline(job_dir()); });
  // An outcome field holds an error when set, so false means that this deletion went well.
  EXPECT_FALSE(outcome.baseline);
  EXPECT_FALSE(outcome.retry_table);
  EXPECT_TRUE(contains(logged, "a sync retry table is malformed")) << logged;
  EXPECT_FALSE(fs::exists(job_dir() / "baseline.json"));
  EXPECT_FALSE(fs::exists(job_dir() / "retry.json"));
  EXPECT_TRUE(fs::exists(job_dir() / "log.jsonl"));
  EXPECT_TRUE(fs::exists(job_dir() / "identity.json"));
  // Nothing left to delete is no failure; a directory in the baseline's place is one, and the
  // retry table still goes.
  fs::create_directories(job_dir() / "baseline.json" / "inside");
  write_file(job_dir() / "retry.json", "{\"version\":1}");
  outcome = reset_job_baseline(job_dir());
  // The directory has something inside, so a plain remove fails and the error is reported. The
  // retry table is deleted regardless, as one failure must not stop the other deletion.
  EXPECT_TRUE(outcome.baseline);
  EXPECT_FALSE(outcome.retry_table);
  EXPECT_FALSE(fs::exists(job_dir() / "retry.json"));
}

}  // namespace
}  // namespace qv::sync
