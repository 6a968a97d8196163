// Dispatch of whole cycles against the S3 fake: baseline checkpoints, the program-wide limit of
// two actions, and the client a redirected listing leaves for the actions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "tests/unit/core/sync/cycle/cycle_run_support.h"

namespace qv::sync::testing {
namespace {

using CycleDispatchTest = SyncCycleTest;

// Entries in baseline.json as the disk holds it now; 0 before the first save.
std::size_t saved_entries(const fs::path& job_dir) {
  const fs::path path = job_dir / "baseline.json";
  if (!fs::exists(path)) return 0;
  auto file = parse_baseline_file(qv::testing::read_file(path));
  return file ? file->entries.size() : 0;
}

TEST_F(CycleDispatchTest, ManyQuickDownloadsSaveTheBaselineAfterEveryFiftyChangesAndAtTheEnd) {
  job_.direction = SyncDirection::Download;
  char key[32];
  for (int i = 0; i < 120; ++i) {
    std::snprintf(key, sizeof key, "p/f%03d.txt", i);
    put_object(key, key);
  }
  // What the disk held as each download was logged: saves come after the 50th and the 100th.
  std::vector<std::size_t> seen;
  channel_->on_entry = [&](const SyncLogEntry& e) {
    if (e.kind == SyncLogKind::Downloaded) seen.push_back(saved_entries(job_dir()));
  };
  auto outcome = run_cycle();
  ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
  EXPECT_EQ(outcome->counts.downloaded, 120u);
  ASSERT_EQ(seen.size(), 120u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], i < 50 ? 0u : i < 100 ? 50u : 100u) << "download " << i + 1;
  }
  EXPECT_EQ(saved_entries(job_dir()), 120u);
}

// Each save rewrites the whole file: a baseline of 400 entries waits for a quarter of its size
// in changes, so 60 uploads are saved once, at the end.
TEST_F(CycleDispatchTest, ALargerBaselineWaitsForAShareOfItsSizeInChangesBeforeItIsRewritten) {
  job_.direction = SyncDirection::Upload;
  BaselineEntries kept;
  char name[32];
  for (int i = 0; i < 400; ++i) {
    std::snprintf(name, sizeof name, "kept/f%03d", i);
    file(name, "");
    kept.emplace(name, agreed_entry(name, "\"d41d8cd98f00b204e9800998ecf8427e\""));
  }
  write_baseline(kept);
  for (int i = 0; i < 60; ++i) {
    std::snprintf(name, sizeof name, "new/f%02d.txt", i);
    file(name, name);
  }
  std::vector<std::size_t> seen;
  channel_->on_entry = [&](const SyncLogEntry& e) {
    if (e.kind == SyncLogKind::Uploaded) seen.push_back(saved_entries(job_dir()));
  };
  auto outcome = run_cycle();
  ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
  EXPECT_EQ(outcome->counts.uploaded, 60u);
  EXPECT_EQ(seen, std::vector<std::size_t>(60, 400u));
  EXPECT_EQ(saved_entries(job_dir()), 460u);
}

TEST_F(CycleDispatchTest, AFewChangesAreSavedOnceFiveSecondsHavePassedSinceTheLastSave) {
  job_.direction = SyncDirection::Download;
  for (const char* key : {"p/a.txt", "p/b.txt", "p/c.txt", "p/d.txt"}) put_object(key, key);
  std::vector<std::size_t> seen;
  channel_->on_entry = [&](const SyncLogEntry& e) {
    if (e.kind != SyncLogKind::Downloaded) return;
    seen.push_back(saved_entries(job_dir()));
    // Four seconds and a bit, then one more second: the save follows the second download.
    clock_.advance(seen.size() == 1 ? std::chrono::milliseconds(4999) : std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 0, 2, 2}));
  EXPECT_EQ(saved_entries(job_dir()), 4u);
}

// A directory where baseline.json belongs: the load starts afresh and every save fails. The first
// checkpoint ends the cycle with the save's error, and nothing of its retry table is kept.
TEST_F(CycleDispatchTest, AFailedCheckpointEndsTheCycleWithTheSavesError) {
  job_.direction = SyncDirection::Download;
  fs::create_directories(job_dir() / "baseline.json" / "in-the-way");
  for (const char* key : {"p/a.txt", "p/b.txt", "p/c.txt"}) put_object(key, key);
  write_retry({{"gone.txt", retry_entry(1, now_ms() + 60000)}});
  const std::string retry_before = read("job/retry.json");
  channel_->on_entry = [&](const SyncLogEntry& e) {
    if (e.kind == SyncLogKind::Downloaded) clock_.advance(std::chrono::seconds(5));
  };
  auto outcome = run_cycle();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), CoreError::internal("Could not save what this sync job has already transferred."));
  EXPECT_TRUE(logged(SyncLogKind::CycleFinished).empty());
  EXPECT_EQ(logged(SyncLogKind::Downloaded).size(), 1u);
  EXPECT_EQ(read("job/retry.json"), retry_before);
  EXPECT_EQ(count_lines(log_, "could not write a sync baseline"), 1) << log_;
}

// Every GetObject is held at the server for a while: with at most two actions in the program,
// any three of them, taken in the order they arrived, span at least that while.
TEST_F(CycleDispatchTest, ThreeJobsSyncingAtOnceNeverRunMoreThanTwoActions) {
  constexpr double kHeld = 0.4;
  fake_->fault({{"operation", "GetObject"}, {"action", "stall"}, {"seconds", kHeld}, {"times", 1000}});
  std::vector<StoredJob> jobs;
  std::vector<ReportedSet> reported(3);
  for (int j = 0; j < 3; ++j) {
    StoredJob job = job_;
    job.job_id = "job-" + std::to_string(j);
    job.prefix = "j" + std::to_string(j) + "/";
    job.folder = dir_.path() / ("folder-" + std::to_string(j));
    job.direction = SyncDirection::Download;
    fs::create_directories(job.folder);
    for (int i = 0; i < 3; ++i) put_object(job.prefix + "f" + std::to_string(i), "held");
    jobs.push_back(job);
  }
  // Each cycle in its own job directory, all three at once on the runtime.
  std::vector<std::future<std::expected<CycleOutcome, CoreError>>> runs;
  std::vector<std::unique_ptr<CycleReporter>> reporters;
  const SyncRunContext context = run_context();
  for (int j = 0; j < 3; ++j) {
    auto client = h_.clients->s3_client_for_bucket("acct-1", "sync", s3::ClientKind::Transfer);
    ASSERT_TRUE(client);
    reporters.push_back(std::make_unique<CycleReporter>(jobs[j].job_id, engine_, context.clock, 0, std::nullopt,
                                                        std::nullopt));
    const fs::path job_dir = dir_.path() / ("job-" + std::to_string(j));
    fs::create_directories(job_dir);
    runs.push_back(boost::asio::co_spawn(
        h_.runtime.executor(),
        run_sync_cycle(CycleInputs{clock_.wall_now(), jobs[j], job_dir, *client}, context, *engine_, reported[j],
                       *reporters[j]),
        boost::asio::use_future));
  }
  for (auto& run : runs) {
    auto outcome = run.get();
    ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
    EXPECT_EQ(outcome->counts.downloaded, 3u);
  }
  std::vector<double> arrived;
  for (const auto& get : fake_->requests("GetObject")) arrived.push_back(get["time"].get<double>());
  ASSERT_EQ(arrived.size(), 9u);
  std::sort(arrived.begin(), arrived.end());
  for (std::size_t i = 0; i + 2 < arrived.size(); ++i) {
    EXPECT_GE(arrived[i + 2] - arrived[i], kHeld) << "three GetObject requests in flight from " << i;
  }
  EXPECT_EQ(slots_->available_permits(), kSyncActionSlots);
}

// A bucket in another region: the listing learns the region, and the uploads go through the
// same redirected client instead of failing on the account's region.
TEST_F(CycleDispatchTest, TheClientARedirectedListingLeavesServesTheActionsOfTheCycle) {
  job_.bucket = "far";
  job_.direction = SyncDirection::Upload;
  file("a.txt", "sent far away");
  auto outcome = run_cycle();
  ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
  EXPECT_EQ(outcome->counts.uploaded, 1u);
  EXPECT_TRUE(outcome->clean);
  const auto puts = fake_->requests("PutObject");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["region"], "eu-west-1");
  EXPECT_EQ(puts[0]["status"], 200);
  EXPECT_TRUE(objects("far").contains("p/a.txt"));
}

}  // namespace
}  // namespace qv::sync::testing
