#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/async/runtime.h"
#include "core/log/log.h"
#include "core/blocking/blocking.h"
#include "core/service/service.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/journal/journal_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class CoreStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is installed once per process; these take effect only the first time.
    ::setenv("QV_LOG", "warn,quorvane_core=debug", 0);
    ::setenv("NO_COLOR", "1", 0);
    log::init_logging();
    dir_ = fs::temp_directory_path() / ("qv-core-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<Core> make_core() {
    CoreConfig config;
    config.version = "0.4.1";
    config.account_options.data_dir = dir_;
    return std::make_shared<Core>(std::move(config));
  }

  std::expected<void, CoreError> start(Core& core) {
    auto result = runtime_.block_on(core.start());
    EXPECT_TRUE(result.has_value());
    return result ? *result : std::unexpected(CoreError::internal("runtime"));
  }

  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path dir_;
  async::Runtime runtime_{2};
};

TEST_F(CoreStartTest, FreshCoreHoldsNothing) {
  auto core = make_core();
  EXPECT_EQ(core->version, "0.4.1");
  EXPECT_EQ(core->transfers->limit->limit(), 8u);
  EXPECT_EQ(core->transfers->limit->permits().available_permits(), 8u);
  EXPECT_EQ(core->transfers->journals->dir, dir_ / "transfers");
  EXPECT_TRUE(core->sync->stored_jobs_snapshot().empty());
  EXPECT_EQ(core->settings->snapshot(), Settings{});
  EXPECT_FALSE(core->quitting.load());
  EXPECT_EQ(core->updater_config.user_agent, "Quorvane/0.4.1");
  EXPECT_EQ(core->updater_config.flavour, updater::InstallFlavour::SelfUpdating);
  EXPECT_EQ(core->deletes.plans->lifetime(), std::chrono::seconds(600));
  auto picked = runtime_.block_on(core->file_picker->pick_upload_files());
  ASSERT_TRUE(picked);
  EXPECT_TRUE(picked->empty());
  auto unknown = core->account_directory->resolve_account_context("acct-x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            CoreError::unknown_account_context("acct-x", "That account is not configured. Reload the account list."));
  EXPECT_FALSE(fs::exists(dir_ / "transfers"));
}

TEST_F(CoreStartTest, LoadsStoredAccountsAsDisconnectedWithTheirLocationRegions) {
  write(dir_ / "accounts.json",
        R"({"version":1,"accounts":[{"id":"acct-1","displayName":"A","region":"EU","endpoint":null,)"
        R"("locations":[{"locationId":"l","bucket":"b","prefix":"","region":"eu-west-1"},)"
        R"({"locationId":"m","bucket":"c","prefix":"","region":null}],"source":"AccessKey"}]})");
  auto core = make_core();
  ASSERT_TRUE(start(*core));
  auto resolved = core->account_directory->resolve_account_context("acct-1");
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().kind(), CoreErrorKind::ExpiredToken);
  // Not connected yet, but the location's region is known under the account's generation;
  // the location without a region adds nothing.
  const auto generation = core->account_directory->provider_generation("acct-1");
  ASSERT_TRUE(generation);
  EXPECT_EQ(core->browse.clients->learned_region_count(), 1u);
  EXPECT_EQ(core->browse.clients->cached_bucket_region("acct-1", "b", *generation), "eu-west-1");
  EXPECT_FALSE(core->browse.clients->cached_bucket_region("acct-1", "c", *generation));
  // A provider installed later comes with another generation, under which the seeded entry
  // no longer counts (connecting seeds again).
  EXPECT_FALSE(core->browse.clients->cached_bucket_region("acct-1", "b", *generation + 1));
  EXPECT_EQ(core->browse.clients->learned_region_count(), 0u);
}

TEST_F(CoreStartTest, RefusesAccountFilesItCannotUse) {
  struct Case {
    const char* name;
    std::string text;
    bool directory;
    std::string message;
  } cases[] = {
      {"newer version", R"({"version":2,"accounts":[]})", false,
       "The saved account list was written by a newer version of Quorvane."},
      {"empty file", "", false, "The saved account list is not readable by this version."},
      {"a directory", "", true, "The saved account list could not be read."},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "accounts.json");
    if (c.directory) {
      fs::create_directories(dir_ / "accounts.json");
    } else {
      write(dir_ / "accounts.json", c.text);
    }
    auto core = make_core();
    auto started = start(*core);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), CoreError::internal(c.message)) << c.name;
  }
  // The refused file is left as it was.
  fs::remove_all(dir_ / "accounts.json");
  write(dir_ / "accounts.json", R"({"version":2,"accounts":[]})");
  auto core = make_core();
  (void)start(*core);
  std::ifstream in(dir_ / "accounts.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"version":2,"accounts":[]})");
}

TEST_F(CoreStartTest, PrunesOnlyUnreadableJournals) {
  transfer::JournalHeader header;
  header.direction = transfer::TransferDirection::Upload;
  header.account_context_id = "acct-1";
  const fs::path journals = dir_ / "transfers";
  const std::string good = transfer::journal_file_name(header);
  write(journals / good, transfer::serialize_journal_header(header));
  write(journals / "bad.jsonl", "{not json\n");
  write(journals / (good + ".tmp"), "partial");
  write(journals / "notes.txt", "keep");
  auto core = make_core();
  ASSERT_TRUE(start(*core));
  EXPECT_TRUE(fs::exists(journals / good));
  EXPECT_FALSE(fs::exists(journals / "bad.jsonl"));
  EXPECT_FALSE(fs::exists(journals / (good + ".tmp")));
  EXPECT_TRUE(fs::exists(journals / "notes.txt"));
}

TEST_F(CoreStartTest, LeavesJournalsAloneOnceOneWasOpened) {
  write(dir_ / "transfers" / "bad.jsonl", "{not json\n");
  auto core = make_core();
  core->transfers->journals->opened.store(true);
  ASSERT_TRUE(start(*core));
  EXPECT_TRUE(fs::exists(dir_ / "transfers" / "bad.jsonl"));
}

TEST_F(CoreStartTest, SchedulerStartsOnceAndShutsDownAtOnce) {
  auto core = make_core();
  core->start_sync_scheduler(runtime_.executor());
  auto first = core->scheduler;
  ASSERT_TRUE(first);
  core->start_sync_scheduler(runtime_.executor());
  EXPECT_EQ(core->scheduler, first);

  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(runtime_.block_on(core->shutdown(std::chrono::seconds(5))));
  // No cycle is running, so the wait ends at once rather than after the grace.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
  EXPECT_TRUE(core->quitting.load());
  EXPECT_FALSE(core->scheduler);
  core->start_sync_scheduler(runtime_.executor());
  EXPECT_FALSE(core->scheduler);
}

// A scheduler left waiting between passes holds the sync engine; if shut-down did not end it,
// the engine would outlive a runtime torn down before the next tick, and never be freed.
TEST_F(CoreStartTest, ShutdownBetweenPassesLeavesNothingOfTheEngineBehindTheRuntime) {
  std::weak_ptr<sync::SyncEngine> engine;
  {
    async::Runtime runtime(2);
    auto core = make_core();
    engine = core->sync;
    core->start_sync_scheduler(runtime.executor());
    // Past the first pass (5 to 6 s after start), the scheduler waits on its tick and its signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(6300));
    ASSERT_TRUE(runtime.block_on(core->shutdown(std::chrono::seconds(5))));
    core.reset();
  }
  EXPECT_TRUE(engine.expired());
}

TEST_F(CoreStartTest, ShutdownWaitsForRunningCyclesUpToTheGrace) {
  auto core = make_core();
  core->start_sync_scheduler(runtime_.executor());
  core->scheduler->running_cycles.send(1);
  auto handle = core->scheduler;
  ::testing::internal::CaptureStderr();
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(runtime_.block_on(core->shutdown(std::chrono::milliseconds(200))));
  const auto waited = std::chrono::steady_clock::now() - before;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(handle->stop.is_cancelled());
  EXPECT_TRUE(handle->shutting_down.load());
  // The cycle never ends, so shutdown gives up after the whole grace, and says so.
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_NE(err.find("WARN"), std::string::npos) << err;
  EXPECT_NE(err.find("quitting with sync cycles still running; their transfers resume next launch grace_secs=0.2 "
                     "cycles=1"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("the sync scheduler shut down"), std::string::npos) << err;
}

TEST_F(CoreStartTest, ShutdownEndsAsSoonAsTheLastCycleEnds) {
  auto core = make_core();
  core->start_sync_scheduler(runtime_.executor());
  core->scheduler->running_cycles.send(2);
  auto handle = core->scheduler;
  std::thread finisher([handle] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    handle->running_cycles.send(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    handle->running_cycles.send(0);
  });
  ::testing::internal::CaptureStderr();
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(runtime_.block_on(core->shutdown(std::chrono::seconds(30))));
  const auto waited = std::chrono::steady_clock::now() - before;
  finisher.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_NE(err.find("the sync scheduler shut down"), std::string::npos) << err;
  EXPECT_EQ(err.find("quitting with sync cycles"), std::string::npos) << err;
}

TEST_F(CoreStartTest, ShutdownWithoutSchedulerReturns) {
  auto core = make_core();
  ASSERT_TRUE(runtime_.block_on(core->shutdown(std::chrono::seconds(5))));
  EXPECT_TRUE(core->quitting.load());
}

}  // namespace
}  // namespace qv
