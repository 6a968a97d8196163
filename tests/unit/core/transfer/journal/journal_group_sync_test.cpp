#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include "journal_test_support.h"

namespace qv::transfer::jtest {
namespace {

using namespace std::chrono_literals;

// The real file system beneath a model of what a crash keeps: a journal's entry survives only
// once a directory sync that began after its latest rename has ended, and so do the lines in
// it. The next directory sync can be held at its start, where a crash would stop the runs.
class DurabilityOps final : public JournalFileOps {
 public:
  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    auto done = JournalFileOps::rename(from, to);
    std::lock_guard lock(mutex_);
    if (done) entry_rename_[to] = ++renames_;
    changed_.notify_all();
    return done;
  }
  std::expected<void, IoError> sync_directory(const fs::path& dir) override {
    std::unique_lock lock(mutex_);
    const std::uint64_t covers = renames_;
    ++syncs_;
    if (hold_next_) {
      hold_next_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
    lock.unlock();
    auto done = JournalFileOps::sync_directory(dir);
    lock.lock();
    durable_ = std::max(durable_, covers);
    return done;
  }

  void hold_next_sync() {
    std::lock_guard lock(mutex_);
    hold_next_ = true;
  }
  bool wait_until(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, ready);
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool held() const { return held_; }
  std::uint64_t renames() const { return renames_; }
  std::uint64_t syncs() {
    std::lock_guard lock(mutex_);
    return syncs_;
  }
  bool entry_durable(const fs::path& path) {
    std::lock_guard lock(mutex_);
    auto it = entry_rename_.find(path);
    return it != entry_rename_.end() && it->second <= durable_;
  }

 private:
  std::mutex mutex_;  // held by the wait_until predicates
  std::condition_variable changed_;
  std::map<fs::path, std::uint64_t> entry_rename_;
  std::uint64_t renames_ = 0;
  std::uint64_t durable_ = 0;  // every rename up to this one is durable
  std::uint64_t syncs_ = 0;
  bool hold_next_ = false;
  bool held_ = false;
};

struct Counted {
  std::string what;
  bool durable;
};

class GroupSyncTest : public ::testing::Test {
 protected:
  GroupSyncTest() { log::init_logging(); }
  ~GroupSyncTest() override { runtime.stop(); }

  // Opens a journal, records an upload id when asked (a rewrite: a second rename) and appends a
  // part, noting at each step that counts whether the model would keep it.
  void spawn_run(std::string key, bool rewrite) {
    runtime.spawn([](GroupSyncTest& t, std::string key, bool rewrite) -> boost::asio::awaitable<void> {
      auto journal = co_await open_transfer_journal(upload_header(key), t.store);
      if (!journal) {
        t.note(key + " open failed", false);
        co_return;
      }
      // A journal with no saved file is written with its first record; until then nothing counts.
      EXPECT_FALSE(journal->on_disk());
      if (rewrite) {
        auto recorded = co_await journal_record_upload_id(*journal, "u-" + key);
        if (!recorded) {
          t.note(key + " rewrite failed", false);
          co_return;
        }
        t.note(key + " upload id", t.ops->entry_durable(journal->path()));
      }
      auto appended = co_await append_journal_part(*journal, part(1));
      if (!appended) {
        t.note(key + " append failed", false);
        co_return;
      }
      t.note(key + " part 1", t.ops->entry_durable(journal->path()));
    }(*this, std::move(key), rewrite));
  }
  void note(std::string what, bool durable) {
    std::lock_guard lock(mutex);
    counted.push_back({std::move(what), durable});
    done.notify_all();
  }
  std::vector<Counted> counted_now() {
    std::lock_guard lock(mutex);
    return counted;
  }
  bool wait_counted(std::size_t n) {
    std::unique_lock lock(mutex);
    return done.wait_for(lock, 60s, [&] { return counted.size() >= n; });
  }

  qv::testing::TempDir temp;
  std::shared_ptr<DurabilityOps> ops = std::make_shared<DurabilityOps>();
  JournalStore store{temp.path() / "transfers", ops};
  async::Runtime runtime{2};
  std::mutex mutex;
  std::condition_variable done;
  std::vector<Counted> counted;
};

TEST_F(GroupSyncTest, NothingCountsBeforeADirectorySyncBegunAfterItsEntryHasEnded) {
  constexpr int kLater = 6;
  // Journals first written (by their first part, then by an upload id) while a sync is held are
  // not covered by it.
  std::size_t notes = 0;
  std::uint64_t renames = 0;
  for (const bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "rewrites" : "fresh journals");
    const std::string round = rewrite ? "rewritten-" : "fresh-";
    const std::uint64_t syncs_before = ops->syncs();
    ops->hold_next_sync();
    spawn_run(round + "first", rewrite);
    ASSERT_TRUE(ops->wait_until([&] { return ops->held(); }));
    for (int i = 0; i < kLater; ++i) spawn_run(round + std::to_string(i), rewrite);
    renames += 1 + kLater;
    ASSERT_TRUE(ops->wait_until([&] { return ops->renames() >= renames; }));
    std::this_thread::sleep_for(200ms);
    // Stopped at the boundary: whatever counted so far is what a crash would have kept.
    for (const Counted& c : counted_now()) EXPECT_TRUE(c.durable) << c.what << " counted before it was durable";

    ops->release();
    notes += (1 + kLater) * (rewrite ? 2 : 1);
    ASSERT_TRUE(wait_counted(notes));
    for (const Counted& c : counted_now()) EXPECT_TRUE(c.durable) << c.what << " counted before it was durable";
    // The later journals shared one sync (two when one came late) rather than each taking its own.
    if (!rewrite) EXPECT_LE(ops->syncs() - syncs_before, 3u);
  }
}

}  // namespace
}  // namespace qv::transfer::jtest
