#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <future>

#include "base/async/runtime.h"
#include "base/file/unique_fd.h"
#include "core/sync/engine/sync_log.h"
#include "core/sync/engine/sync_log_writer.h"
#include "tests/unit/core/sync/jobs/sync_test_support.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;

SyncLogEntry uploaded(int n) {
  SyncLogEntry entry;
  entry.at = n;
  entry.kind = SyncLogKind::Uploaded;
  entry.level = level_of(entry.kind);
  entry.path = "f" + std::to_string(n) + ".txt";
  return entry;
}

// How often log.jsonl in the folder was opened since the watch began, as the kernel saw it.
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_.get(), 0);
    // Closes too: the kernel folds repeated events in a row into one.
    EXPECT_GE(::inotify_add_watch(fd_.get(), dir.c_str(), IN_OPEN | IN_CLOSE), 0);
  }
  int opens_of_the_log() {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n <= 0) return opens_;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) != 0 && event->len > 0 && std::string_view(event->name) == "log.jsonl") {
          ++opens_;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  file::UniqueFd fd_;
  int opens_ = 0;
};

class SyncLogWriterTest : public testing::SyncTest {
 protected:
  SyncLogWriterTest() { fs::create_directories(job_dir()); }
  fs::path job_dir() const { return dir.path() / "sync" / "sync-1"; }

  // Keeps the pool's one thread busy until the answered promise is kept.
  std::promise<void> occupy_the_pool() {
    std::promise<void> release;
    std::promise<void> running;
    auto wait = [held = release.get_future().share(), &running] {
      running.set_value();
      held.wait();
    };
    auto task = [](async::BlockingPool& pool, decltype(wait) fn) -> boost::asio::awaitable<void> {
      (void)co_await async::spawn_blocking(pool, std::move(fn));
    };
    boost::asio::co_spawn(runtime.executor(), task(runtime.blocking_pool(), std::move(wait)), boost::asio::detached);
    running.get_future().wait();
    return release;
  }

  async::Runtime runtime{2, 1};
};

// Entries sent while the disk is slow pile up and go in one write, numbered and in order; a flush
// ends once all of them are there.
TEST_F(SyncLogWriterTest, ABurstGoesInOrderInOneWriteAndAFlushWaitsForIt) {
  OpenCounter counter(job_dir());
  auto writer = SyncLogWriter::create(open_sync_log("sync-1", job_dir()), runtime.executor());
  std::promise<void> release = occupy_the_pool();
  constexpr int kEntries = 1000;
  for (int n = 1; n <= kEntries; ++n) EXPECT_EQ(writer->append(uploaded(n)).seq, static_cast<std::uint64_t>(n));
  release.set_value();
  ASSERT_TRUE(runtime.block_on(writer->flush()));

  // The first write may have taken only the first entry before the rest came.
  EXPECT_LE(counter.opens_of_the_log(), 2);
  std::vector<SyncLogEntry> page = read_sync_log_page(job_dir(), std::nullopt, kEntries);
  ASSERT_EQ(page.size(), static_cast<std::size_t>(kEntries));
  std::reverse(page.begin(), page.end());
  for (int n = 1; n <= kEntries; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(page[n - 1].seq, static_cast<std::uint64_t>(n));
    EXPECT_EQ(page[n - 1].path, "f" + std::to_string(n) + ".txt");
    EXPECT_EQ(page[n - 1].job_id, "sync-1");
  }
}

// A writer opened on an existing log goes on from its numbers, after its last line.
TEST_F(SyncLogWriterTest, AWriterGoesOnFromTheLogAsItFoundIt) {
  SyncLog earlier = open_sync_log("sync-1", job_dir());
  for (int n = 1; n <= 3; ++n) append_sync_log(earlier, uploaded(n));
  auto writer = SyncLogWriter::create(open_sync_log("sync-1", job_dir()), runtime.executor());
  for (int n = 4; n <= 6; ++n) writer->append(uploaded(n));
  ASSERT_TRUE(runtime.block_on(writer->flush()));
  ASSERT_TRUE(runtime.block_on(writer->flush()));  // nothing queued: ends at once
  const std::vector<SyncLogEntry> page = read_sync_log_page(job_dir(), std::nullopt, 10);
  ASSERT_EQ(page.size(), 6u);
  for (std::size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].seq, 6 - i);
}

}  // namespace
}  // namespace qv::sync
