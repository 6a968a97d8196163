// Whole sync cycles on a real folder against the S3 fake: the phases, the work list, backoff,
// hold-back, the stop at an object boundary, the path cap, what is logged once and the log on disk
// when a cycle fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <fstream>
#include <future>
#include <utility>

#include "core/sync/state/baseline_folder.h"
#include "tests/unit/core/sync/cycle/cycle_run_support.h"

namespace qv::sync::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

std::set<std::string> paths_of(const std::vector<SyncLogEntry>& entries) {
  std::set<std::string> out;
  for (const SyncLogEntry& e : entries) out.insert(e.path.value_or(""));
  return out;
}

std::set<std::string> retry_paths(const fs::path& job_dir) {
  std::set<std::string> out;
  const RetryTable table = load_retry_table(job_dir);
  for (const auto& [path, entry] : table.files()) out.insert(path);
  return out;
}

// The entries that ended an action, whatever the actions managed.
std::vector<SyncLogEntry> action_entries(const std::vector<SyncLogEntry>& all) {
  std::vector<SyncLogEntry> out;
  for (const SyncLogEntry& e : all) {
    if (e.kind == SyncLogKind::Uploaded || e.kind == SyncLogKind::Downloaded || e.kind == SyncLogKind::Failed ||
        e.kind == SyncLogKind::Conflict || e.kind == SyncLogKind::Retrying)
      out.push_back(e);
  }
  return out;
}

using CycleRunTest = SyncCycleTest;

TEST_F(CycleRunTest, ACycleWithNothingToDoWritesItsStartAndFinishAndLeavesTheBaselineFileAlone) {
  file("a.txt", "hello");
  file("docs/b.txt", "bee");
  const std::string a = put_object("p/a.txt", "hello");
  const std::string b = put_object("p/docs/b.txt", "bee");
  write_baseline({{"a.txt", agreed_entry("a.txt", a)}, {"docs/b.txt", agreed_entry("docs/b.txt", b)}});
  const std::string before = read("job/baseline.json");
  const auto baseline_mtime = mtime_nanos_of(job_dir() / "baseline.json");
  struct stat st {};
  ASSERT_EQ(::stat((job_dir() / "baseline.json").c_str(), &st), 0);
  fake_->reset();

  auto outcome = run_cycle();
  ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
  EXPECT_TRUE(outcome->clean);
  EXPECT_EQ(outcome->counts, SyncCycleCounts{});
  EXPECT_EQ(outcome->backoff_files, 0u);

  const auto entries = logged();
  ASSERT_THAT(kinds_of(entries), ElementsAre("CycleStarted", "CycleFinished"));
  EXPECT_EQ(entries[1].counts, SyncCycleCounts{});
  EXPECT_EQ(entries[0].level, SyncLogLevel::Info);
  EXPECT_EQ(entries[1].level, SyncLogLevel::Info);
  // The channel got the same two entries as they were written.
  std::vector<SyncLogEntry> sent;
  for (const SyncEvent& e : channel_->events()) {
    if (const auto* appended = std::get_if<LogAppended>(&e)) sent.push_back(appended->entry);
  }
  EXPECT_EQ(sent, entries);

  // Not rewritten: same bytes, same file.
  EXPECT_EQ(read("job/baseline.json"), before);
  struct stat after {};
  ASSERT_EQ(::stat((job_dir() / "baseline.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, st.st_ino);
  EXPECT_EQ(mtime_nanos_of(job_dir() / "baseline.json"), baseline_mtime);
  EXPECT_FALSE(fs::exists(job_dir() / "retry.json"));

  // Both sides read from metadata and one listing alone.
  auto log = fake_->control("GET", "log")["requests"];
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["operation"], "ListObjectsV2");
  // The whole work list is reported pending once it is known.
  const auto published = statuses();
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.front().state, SyncJobState::Scanning);
  EXPECT_EQ(published.front().pending, 2u);
  EXPECT_EQ(published.front().in_flight, 0u);
}

TEST_F(CycleRunTest, AStopRaisedBeforeTheCycleReturnsAtOnceWithoutAnyTrace) {
  file("a.txt", "hello");
  stop_.cancel();
  fake_->reset();
  auto outcome = run_cycle();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->clean);
  EXPECT_EQ(outcome->counts, SyncCycleCounts{});
  EXPECT_FALSE(fs::exists(job_dir() / "log.jsonl"));
  EXPECT_TRUE(fake_->control("GET", "log")["requests"].empty());
  EXPECT_TRUE(channel_->events().empty());
}

TEST_F(CycleRunTest, AQuitRequestWhileActionsRunPlansNothingMoreAndFinishesWhatRuns) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) file(name, name);
  // The quit comes as the first action ends, while the second still runs.
  channel_->on_entry = [this](const SyncLogEntry& e) {
    if (e.kind == SyncLogKind::Uploaded || e.kind == SyncLogKind::Failed) stop_.cancel();
  };
  auto outcome = run_cycle();
  ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
  EXPECT_FALSE(outcome->clean);

  const auto entries = logged();
  EXPECT_EQ(entries.front().kind, SyncLogKind::CycleStarted);
  EXPECT_EQ(entries.back().kind, SyncLogKind::CycleFinished);
  // Two actions were in flight; both ended and were recorded, and nothing else was planned.
  const auto ended = action_entries(entries);
  EXPECT_EQ(paths_of(ended), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(ended.size(), 2u);
  std::set<std::string> kept = retry_paths(job_dir());
  if (fs::exists(job_dir() / "baseline.json")) {
    for (const auto& [path, entry] : baseline_entries()) kept.insert(path);
  }
  EXPECT_EQ(kept, (std::set<std::string>{"a.txt", "b.txt"}));
  for (const auto& put : fake_->requests("PutObject")) {
    EXPECT_TRUE(put["key"] == "p/a.txt" || put["key"] == "p/b.txt") << put["key"];
  }
  EXPECT_EQ(count_lines(log_, "stopping this sync cycle at an object boundary"), 1) << log_;
}

// 200000 recorded paths both sides have lost, and one new file: one more than a baseline tracks.
TEST_F(CycleRunTest, AJobCoveringMoreThan200000PathsFailsBeforeAnyAction) {
  std::string text = R"({"version":2,"target":{"accountContextId":"acct-1","bucket":"sync","prefix":"p/","folder":")" +
                     folder().string() + R"("},"entries":{)";
  char entry[64];
  for (int i = 0; i < 200000; ++i) {
    std::snprintf(entry, sizeof entry, R"(%s"%06d":{"localSize":0,"remoteSize":0,"syncedAt":0})", i ? "," : "", i);
    text += entry;
  }
  text += "}}\n";
  qv::testing::write_file(job_dir() / "baseline.json", text);
  file("new.txt", "would be uploaded");
  fake_->reset();

  auto outcome = run_cycle();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), CoreError::internal("This sync job covers 200001 files, more than the 200000 Quorvane can "
                                                 "track. Narrow the folder or the prefix and the job will run again."));
  EXPECT_THAT(kinds_of(logged()), ElementsAre("CycleStarted"));
  EXPECT_TRUE(fake_->requests("PutObject").empty());
  EXPECT_EQ(read("job/baseline.json"), text);
}

TEST_F(CycleRunTest, APathInBackoffIsNotPlannedAndTheBackoffOfAVanishedPathGoes) {
  file("waiting.txt", "not yet");
  const std::int64_t later = now_ms() + 3600000;
  write_retry({{"waiting.txt", retry_entry(3, later)}, {"vanished.txt", retry_entry(1, later)}});

  auto outcome = run_cycle();
  ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
  EXPECT_FALSE(outcome->clean);
  EXPECT_EQ(outcome->backoff_files, 1u);
  EXPECT_THAT(kinds_of(logged()), ElementsAre("CycleStarted", "CycleFinished"));
  EXPECT_TRUE(fake_->requests("PutObject").empty());
  const RetryTable table = load_retry_table(job_dir());
  ASSERT_EQ(table.files().size(), 1u);
  EXPECT_EQ(*table.find("waiting.txt"), retry_entry(3, later));

  // Once due, the path is planned again.
  write_retry({{"waiting.txt", retry_entry(3, now_ms() - 1)}});
  channel_->clear();
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(paths_of(action_entries(logged())), (std::set<std::string>{"waiting.txt"}));
}

TEST_F(CycleRunTest, AFileModifiedMomentsBeforeTheWalkIsHeldBackAndLosesItsBackoff) {
  const fs::path fresh = file("fresh.txt", "still being written");
  set_mtime(fresh, clock_.wall_now() - std::chrono::seconds(3));
  write_retry({{"fresh.txt", retry_entry(2, now_ms() - 1)}});

  auto outcome = run_cycle();
  ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
  EXPECT_TRUE(outcome->clean);
  EXPECT_THAT(kinds_of(logged()), ElementsAre("CycleStarted", "CycleFinished"));
  EXPECT_TRUE(fake_->requests("PutObject").empty());
  const RetryTable table = load_retry_table(job_dir());
  EXPECT_TRUE(table.files().empty());
}

// Another directory at the job's path (a drive not mounted, a folder made anew) is not the one
// the baseline describes: nothing is sent, fetched or recorded, and the job waits for its folder.
TEST_F(CycleRunTest, AnotherFolderAtThePathChangesNothing) {
  file("new.txt", "local");
  file("kept.txt", "kept");
  const std::string kept = put_object("p/kept.txt", "kept");
  put_object("p/remote.txt", "remote");
  write_baseline({{"kept.txt", agreed_entry("kept.txt", kept)}}, qv::json::Value{{"device", 1}, {"inode", 2}});
  const std::string before = read("job/baseline.json");
  fake_->reset();

  auto outcome = run_cycle();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), CoreErrorKind::PathRejected);
  EXPECT_THAT(outcome.error().message(), ::testing::HasSubstr("no longer the one chosen for the job"));
  EXPECT_TRUE(fake_->control("GET", "log")["requests"].empty());
  EXPECT_FALSE(fs::exists(folder() / "remote.txt"));
  EXPECT_EQ(read("job/baseline.json"), before);
}

// A baseline that does not parse describes nothing, whichever folder its last bytes record (the
// walk and the listing may start before the parse ends): both sides are read as new, so the
// paths it names are neither deleted nor left behind, and the next save records this folder.
TEST_F(CycleRunTest, ACorruptBaselineReadsBothSidesAsNewWhateverFolderItsEndRecords) {
  struct Case {
    const char* name;
    bool this_folder;
  };
  for (const Case c : {Case{"here", true}, Case{"elsewhere", false}}) {
    SCOPED_TRACE(c.name);
    job_.folder = folder() / c.name;
    job_.prefix = std::string("p/") + c.name + "/";
    const std::string prefix = job_.prefix;
    fs::remove_all(job_dir());
    fs::create_directories(job_dir());
    file(std::string(c.name) + "/same.txt", "same");
    file(std::string(c.name) + "/kept.txt", "kept");
    file(std::string(c.name) + "/new.txt", "new");
    const std::string same = put_object(prefix + "same.txt", "same");
    const std::string gone = put_object(prefix + "gone.txt", "gone");
    // Read whole, the entries would have the cycle delete kept.txt here and gone.txt there.
    const BaselineEntry agreed = agreed_entry(std::string(c.name) + "/same.txt", same);
    const BaselineEntries entries{{"gone.txt", agreed}, {"kept.txt", agreed}, {"same.txt", agreed}};
    struct stat st {};
    ASSERT_EQ(::lstat(job_.folder.c_str(), &st), 0);
    const qv::json::Value here{{"device", static_cast<std::uint64_t>(st.st_dev)},
                               {"inode", static_cast<std::uint64_t>(st.st_ino)}};
    write_baseline(entries, c.this_folder ? here : qv::json::Value{{"device", 1}, {"inode", 2}});
    std::string text = read("job/baseline.json");
    const std::size_t synced = text.find("\"syncedAt\":");
    ASSERT_NE(synced, std::string::npos);
    text.insert(synced + 11, "\"x\",\"y\":");
    qv::testing::write_file(job_dir() / "baseline.json", text);
    ASSERT_EQ(trailing_sync_folder(text).has_value(), true);

    auto outcome = run_cycle();
    ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
    EXPECT_TRUE(outcome->clean);
    EXPECT_EQ(count_lines(log_, "a sync baseline is malformed; treating both sides as new"), 1) << log_;
    EXPECT_EQ(outcome->counts.uploaded, 2u);
    EXPECT_EQ(outcome->counts.downloaded, 1u);
    for (const char* name : {"same.txt", "kept.txt", "new.txt", "gone.txt"}) {
      EXPECT_TRUE(fs::exists(job_.folder / name)) << name;
      EXPECT_TRUE(objects().contains(prefix + name)) << name;
    }
    const auto saved = parse_baseline_file(read("job/baseline.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->entries.size(), 4u);
    EXPECT_EQ(saved->extra.at("folderIdentity"), here);
  }
}

// Where names fold, the listing files a key under the local spelling the walk found, and the
// baseline entry follows it: the file is neither uploaded again nor taken for deleted.
TEST_F(CycleRunTest, WhereCaseFoldsTheListingMeetsTheWalksSpellingOfAKey) {
  case_folding_ = FoldSetting::On;
  file("Photo.txt", "same");
  const std::string etag = put_object("p/photo.txt", "same");
  write_baseline({{"photo.txt", agreed_entry("Photo.txt", etag)}});
  fake_->reset();

  auto outcome = run_cycle();
  ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
  EXPECT_TRUE(outcome->clean);
  EXPECT_EQ(outcome->counts, SyncCycleCounts{});
  EXPECT_THAT(kinds_of(logged()), ElementsAre("CycleStarted", "CycleFinished"));
  auto log = fake_->control("GET", "log")["requests"];
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["operation"], "ListObjectsV2");
  const BaselineEntries entries = baseline_entries();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.contains("Photo.txt"));
}

// A directory the walk did not read (here below the depth limit) hides its files: they must not
// read as deleted, the cycle must not call itself clean, and the job's log says which folder was
// left out (once while it lasts).
TEST_F(CycleRunTest, WhatTheWalkCouldNotReadIsNeitherTakenForDeletedNorClean) {
  file("top.txt", "top");
  file("deep/er/x.txt", "deep");
  const std::string top = put_object("p/top.txt", "top");
  const std::string deep = put_object("p/deep/er/x.txt", "deep");
  write_baseline({{"top.txt", agreed_entry("top.txt", top)}, {"deep/er/x.txt", agreed_entry("deep/er/x.txt", deep)}});
  const std::string before = read("job/baseline.json");
  depth_limit_ = 1;

  bool first = true;
  for (SyncDirection direction : {SyncDirection::TwoWay, SyncDirection::Upload}) {
    job_.direction = direction;
    fs::remove(job_dir() / "log.jsonl");
    auto outcome = run_cycle();
    ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
    EXPECT_FALSE(outcome->clean);
    EXPECT_EQ(outcome->counts.skipped, 1u);
    if (first) {
      EXPECT_THAT(kinds_of(logged()), ElementsAre("CycleStarted", "Skipped", "CycleFinished"));
      EXPECT_EQ(logged()[1].path, "deep/er");
    }
    EXPECT_EQ(read("job/baseline.json"), before);
    first = false;
  }
}

TEST_F(CycleRunTest, ANameProblemIsLoggedOnceWhileItLastsAndAgainWhenItReturns) {
  const fs::path bad = file("caf\xe9.txt", "latin-1 name");
  put_object("p/a//b.txt", "a name no local file can have");
  const std::string bad_text = (folder() / "caf\xef\xbf\xbd.txt").string();

  auto first = run_cycle();
  ASSERT_TRUE(first) << core_error_diagnostic(first.error());
  // The file that cannot go up is skipped; the object that cannot come down has failed, and
  // the cycle is no success while it lasts.
  EXPECT_EQ(first->counts.skipped, 1u);
  EXPECT_EQ(first->counts.failed, 1u);
  EXPECT_EQ(first->failed_files(), 1u);
  EXPECT_FALSE(first->clean);
  const auto skipped = logged(SyncLogKind::Skipped);
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].path, bad_text);  // the walk's first, then the listing's
  EXPECT_EQ(skipped[1].path, "p/a//b.txt");
  EXPECT_EQ(skipped[1].error->kind(), CoreErrorKind::PathRejected);
  EXPECT_EQ(skipped[0].level, SyncLogLevel::Warn);

  // Still there: counted, not written again.
  auto second = run_cycle();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->counts.skipped, 1u);
  EXPECT_EQ(second->counts.failed, 1u);
  EXPECT_EQ(logged(SyncLogKind::Skipped).size(), 2u);

  // Gone for a cycle, then back: written once more.
  fs::rename(bad, dir_.path() / "aside");
  auto third = run_cycle();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->counts.skipped, 0u);
  EXPECT_EQ(third->counts.failed, 1u);
  fs::rename(dir_.path() / "aside", bad);
  ASSERT_TRUE(run_cycle());
  const auto again = logged(SyncLogKind::Skipped);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[2].path, bad_text);
}

TEST_F(CycleRunTest, DeletedLocallyIsLoggedOncePerRunOfTheProgramAndKeepsTheCycleClean) {
  file("a.txt", "kept in the bucket");
  const std::string etag = put_object("p/a.txt", "kept in the bucket");
  write_baseline({{"a.txt", agreed_entry("a.txt", etag)}});
  fs::remove(folder() / "a.txt");

  for (int cycle = 0; cycle < 2; ++cycle) {
    auto outcome = run_cycle();
    ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
    EXPECT_TRUE(outcome->clean);
  }
  ASSERT_EQ(logged(SyncLogKind::DeletedLocally).size(), 1u);
  EXPECT_EQ(logged(SyncLogKind::DeletedLocally)[0].path, "a.txt");
  EXPECT_EQ(logged(SyncLogKind::DeletedLocally)[0].level, SyncLogLevel::Info);
  EXPECT_TRUE(objects().contains("p/a.txt"));
  EXPECT_TRUE(baseline_entries().contains("a.txt"));

  // A restart starts with nothing reported.
  ReportedSet restarted;
  ASSERT_TRUE(run_cycle_of(job_, restarted));
  EXPECT_EQ(logged(SyncLogKind::DeletedLocally).size(), 2u);
}

TEST_F(CycleRunTest, ADivergedPathKeepsEveryCycleUncleanButIsLoggedOnce) {
  job_.direction = SyncDirection::Upload;
  file("a.txt", "local");
  const std::string etag = put_object("p/a.txt", "local");
  write_baseline({{"a.txt", agreed_entry("a.txt", etag)}});
  put_object("p/a.txt", "someone replaced it in the bucket");

  for (int cycle = 0; cycle < 2; ++cycle) {
    auto outcome = run_cycle();
    ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
    EXPECT_FALSE(outcome->clean);
  }
  ASSERT_EQ(logged(SyncLogKind::Diverged).size(), 1u);
  EXPECT_EQ(logged(SyncLogKind::Diverged)[0].level, SyncLogLevel::Warn);
  EXPECT_TRUE(fake_->requests("PutObject").empty());
  EXPECT_EQ(read("folder/a.txt"), "local");
}

TEST_F(CycleRunTest, AClosedActionSemaphoreStopsTheCycleAtItsFirstAction) {
  file("a.txt", "to upload");
  slots_->close();
  auto outcome = run_cycle();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), CoreError::cancelled("Sync stopped."));
  EXPECT_THAT(kinds_of(logged()), ElementsAre("CycleStarted"));
}


// A cycle that fails right after logging ends only once every entry it sent is on disk, in
// order, so the run's CycleFailed entry, numbered from the file, comes after them.
TEST_F(CycleRunTest, AFailedCycleEndsWithEveryEntryItSentOnDisk) {
  file("a.txt", "kept in the bucket");
  const std::string etag = put_object("p/a.txt", "kept in the bucket");
  write_baseline({{"a.txt", agreed_entry("a.txt", etag)}});
  fs::remove(folder() / "a.txt");
  put_object("p/b.txt", "only in the bucket");

  // Once a.txt is logged as deleted the folder goes, so the cycle fails at b.txt without waiting
  // on anything; the other worker is kept busy meanwhile, so the entry's write cannot land by itself.
  std::promise<void> free_worker;
  std::shared_future<void> worker_freed = free_worker.get_future().share();
  bool freed = false;
  auto let_worker_go = [&] {
    if (!std::exchange(freed, true)) free_worker.set_value();
  };
  channel_->on_entry = [&](const SyncLogEntry& entry) {
    if (entry.kind != SyncLogKind::DeletedLocally) return;
    fs::rename(folder(), dir_.path() / "moved");
    auto busy = std::make_shared<std::promise<void>>();
    auto started = busy->get_future();
    boost::asio::post(h_.runtime.executor(), [busy, worker_freed] {
      busy->set_value();
      worker_freed.wait();
    });
    started.wait();
  };

  auto client = h_.clients->s3_client_for_bucket(job_.account_context_id, job_.bucket, s3::ClientKind::Transfer);
  ASSERT_TRUE(client);
  const SyncRunContext context = run_context();
  CycleReporter reporter(job_.job_id, engine_, context.clock, 0, std::nullopt, std::nullopt);
  CycleInputs inputs{clock_.wall_now(), job_, job_dir(), *client};
  const fs::path log_file = job_dir() / "log.jsonl";
  auto cycle = [&]() -> boost::asio::awaitable<std::pair<bool, std::size_t>> {
    auto outcome = co_await run_sync_cycle(std::move(inputs), context, *engine_, reported_, reporter);
    std::ifstream in(log_file);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;  // as the cycle ended
    let_worker_go();
    co_return std::pair{outcome.has_value(), lines};
  };
  const auto [completed, lines_at_end] = h_.run(cycle());
  let_worker_go();
  EXPECT_FALSE(completed);

  std::vector<SyncLogEntry> sent;
  for (const SyncEvent& e : channel_->events()) {
    if (const auto* logged_entry = std::get_if<LogAppended>(&e)) sent.push_back(logged_entry->entry);
  }
  ASSERT_THAT(kinds_of(sent), ElementsAre("CycleStarted", "DeletedLocally"));
  EXPECT_EQ(lines_at_end, sent.size());
  EXPECT_EQ(logged(), sent);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].seq, i + 1);
}

}  // namespace
}  // namespace qv::sync::testing
