#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "base/async/runtime.h"
#include "core/service/service.h"
#include "core/service/service_sync.h"
#include "core/sync/engine/sync_log.h"
#include "core/sync/engine/sync_log_writer.h"
#include "core/sync/jobs/job_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

sync::SyncLogEntry flush_test_entry(int n) {
  sync::SyncLogEntry entry;
  entry.at = n;
  entry.kind = sync::SyncLogKind::Uploaded;
  entry.level = sync::level_of(entry.kind);
  entry.path = "f" + std::to_string(n) + ".txt";
  return entry;
}

// One runtime worker, so everything posted before a settle() has run by its end; one pool
// thread, which the test can keep busy as a slow disk would.
class SyncLogFlushTest : public ::testing::Test {
 protected:
  SyncLogFlushTest()
      : root(fs::temp_directory_path() / ("qv-synclog-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(root);
    fs::create_directories(root);
    CoreConfig config;
    config.version = "0.4.1";
    config.account_options.data_dir = root / "data";
    core = std::make_shared<Core>(std::move(config));
  }
  ~SyncLogFlushTest() override {
    let_go();  // a test that stopped early must not leave the pool's thread held
    runtime.stop();
    core.reset();
    fs::remove_all(root);
  }

  // Keeps the pool's thread busy until `release` is kept.
  void hold_the_pool() {
    // Shared: the waiter may wake while set_value still runs.
    auto running = std::make_shared<std::promise<void>>();
    auto started = running->get_future();
    auto wait = [held = release_future, running] {
      running->set_value();
      held.wait();
    };
    auto task = [](async::BlockingPool& pool, decltype(wait) fn) -> boost::asio::awaitable<void> {
      (void)co_await async::spawn_blocking(pool, std::move(fn));
    };
    boost::asio::co_spawn(runtime.executor(), task(runtime.blocking_pool(), std::move(wait)), boost::asio::detached);
    started.wait();
  }

  void let_go() {
    if (!std::exchange(released, true)) release.set_value();
  }

  // Ends once the worker ran everything posted before it, and what that posted in turn.
  void settle() {
    auto hops = []() -> boost::asio::awaitable<void> {
      for (int i = 0; i < 64; ++i) {
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      }
    };
    ASSERT_TRUE(runtime.block_on(hops()));
  }

  // A write under way on the held pool with its first entry, and the rest queued behind it.
  void log_with_a_write_under_way(sync::SyncLogWriter& writer, int entries) {
    hold_the_pool();
    writer.append(flush_test_entry(1));
    settle();  // the first write took its line and waits for the pool
    for (int n = 2; n <= entries; ++n) writer.append(flush_test_entry(n));
  }

  static std::size_t lines_in(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  const fs::path root;
  async::Runtime runtime{1, 1};
  std::shared_ptr<Core> core;
  std::promise<void> release;
  std::shared_future<void> release_future = release.get_future().share();
  bool released = false;
};

// A page read while the cycle's writes wait on a slow disk still holds every entry it sent.
TEST_F(SyncLogFlushTest, ALogPageReadDuringACycleHoldsEveryEntryItSent) {
  sync::StoredJob job;
  job.job_id = "sync-1";
  job.account_context_id = "acct-1";
  job.bucket = "b";
  job.prefix = "p/";
  job.folder = root / "folder";
  ASSERT_TRUE(core->sync->store().write([&](std::vector<sync::StoredJob>) {
    return std::expected<std::vector<sync::StoredJob>, CoreError>(std::vector{job});
  }));
  auto job_dir = sync::sync_job_dir(core->sync->data_dir(), job.job_id);
  ASSERT_TRUE(job_dir);
  fs::create_directories(*job_dir);
  auto writer = sync::SyncLogWriter::create(sync::open_sync_log(job.job_id, *job_dir), runtime.executor());
  const sync::ActiveLogWriter active(*core->sync, writer);
  constexpr int kEntries = 5;
  log_with_a_write_under_way(*writer, kEntries);

  auto page = boost::asio::co_spawn(runtime.executor(), sync_log_get(*core, sync::GetSyncLogRequest{job.job_id, std::nullopt, 100}),
                                    boost::asio::use_future);
  settle();  // the read waits behind the held pool
  let_go();
  auto got = page.get();
  ASSERT_TRUE(got) << core_error_diagnostic(got.error());
  ASSERT_EQ(got->size(), static_cast<std::size_t>(kEntries));
  for (int n = 1; n <= kEntries; ++n) EXPECT_EQ((*got)[kEntries - n].seq, static_cast<std::uint64_t>(n));
}

// Shut-down ends only once every line queued so far is on disk, so the runtime can stop then.
TEST_F(SyncLogFlushTest, ShutDownEndsWithEveryQueuedLineOnDisk) {
  core->start_sync_scheduler(runtime.executor());
  const fs::path job_dir = root / "logs" / "sync-1";
  fs::create_directories(job_dir);
  auto writer = sync::SyncLogWriter::create(sync::open_sync_log("sync-1", job_dir), runtime.executor());
  const sync::ActiveLogWriter active(*core->sync, writer);
  constexpr int kEntries = 5;
  log_with_a_write_under_way(*writer, kEntries);

  auto shut = [](std::shared_ptr<Core> c, fs::path log) -> boost::asio::awaitable<std::size_t> {
    co_await c->shutdown(std::chrono::seconds(5));
    co_return lines_in(log);  // at the moment shut-down ended
  };
  auto ended = boost::asio::co_spawn(runtime.executor(), shut(core, job_dir / "log.jsonl"), boost::asio::use_future);
  settle();
  let_go();
  EXPECT_EQ(ended.get(), static_cast<std::size_t>(kEntries));
  runtime.stop();
  EXPECT_EQ(lines_in(job_dir / "log.jsonl"), static_cast<std::size_t>(kEntries));
}

}  // namespace
}  // namespace qv
