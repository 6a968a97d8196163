// Bounded stress of the locks on a multi-threaded runtime, with waits cancelled while
// grants race them. Run it under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

#include "base/async/async_mutex.h"
#include "base/async/async_rwlock.h"
#include "base/async/runtime.h"
#include "base/async/semaphore.h"
#include "base/async/task_set.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;

// Eight tasks of 300 rounds make 2400 attempts per test.
constexpr int kTasks = 8;
constexpr int kRounds = 300;

// Posts the rest of the coroutine to its executor, which gives other tasks a chance to run. The
// workers use it while holding a lock to widen the window for an overlap, and as the rival that
// cancels a wait.
awaitable<void> yield_now() {
  auto ex = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(ex, boost::asio::use_awaitable);
}

// Blocks the test thread until the tasks in the set have ended. The set is passed as a parameter,
// not captured, because a coroutine does not keep its lambda's captures alive. The outer result
// belongs to block_on, the inner one to wait_all.
void run_tasks(Runtime& rt, TaskSet& set) {
  auto joined = rt.block_on([](TaskSet& s) -> awaitable<std::expected<void, AsyncError>> {
    co_return co_await s.wait_all();
  }(set));
  ASSERT_TRUE(joined && joined->has_value());
}

// Every few rounds the wait races a yield that cancels it, so grants and cancellations
// cross on different threads.
bool racing(int round) { return round % 5 == 0; }

// Takes the lock kRounds times and checks that nobody else is inside. The guard lives for one pass
// of the loop, so the lock is released at the end of the pass, after holders has been lowered. In
// the other order, the next owner could see a stale count and report a false overlap.
awaitable<void> mutex_worker(AsyncMutex& m, std::atomic<int>& holders, int& counter,
                             std::atomic<int>& entered, std::atomic<bool>& overlap) {
  for (int i = 0; i < kRounds; ++i) {
    std::optional<AsyncMutex::Guard> guard;
    if (racing(i)) {
      auto raced = co_await (m.lock() || yield_now());
      // Index 0 means that the lock wait finished first, but it may still carry an error, so the
      // expected is tested too before the guard is moved out.
      if (raced.index() == 0 && std::get<0>(raced)) guard.emplace(std::move(*std::get<0>(raced)));
    } else {
      auto got = co_await m.lock();
      if (got) guard.emplace(std::move(*got));
    }
    if (!guard) continue;
    // fetch_add returns the count before the addition, so anything but 0 means another task was
    // inside.
    if (holders.fetch_add(1) != 0) overlap = true;
    ++counter;  // plain int: a second holder would be a data race
    co_await yield_now();
    holders.fetch_sub(1);
    ++entered;
  }
}

TEST(LockStress, AsyncMutexNeverHasTwoHoldersAndEndsUnlocked) {
  Runtime rt(4, 1);
  AsyncMutex m;
  std::atomic<int> holders{0};
  std::atomic<int> entered{0};
  std::atomic<bool> overlap{false};
  int counter = 0;
  {
    // The block ends the set before the checks, so no worker still uses the locals, and counter
    // can be read without synchronisation.
    TaskSet set(rt.executor());
    for (int t = 0; t < kTasks; ++t) set.spawn(mutex_worker(m, holders, counter, entered, overlap));
    run_tasks(rt, set);
  }
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, entered.load());
  // Rounds 0, 5, 10 and so on up to 295 are raced, 60 of the 300. The other 240 always wait for
  // the lock, so eight tasks enter at least 1920 times.
  EXPECT_GE(entered.load(), kTasks * kRounds * 4 / 5);  // only raced rounds may miss
  EXPECT_TRUE(m.try_lock());
}

awaitable<void> semaphore_worker(Semaphore& s, std::uint64_t limit, std::atomic<std::uint64_t>& used,
                                 std::atomic<bool>& over, int seed) {
  for (int i = 0; i < kRounds; ++i) {
    // Requests alternate between 1 and 2 permits, with the seed shifting the pattern per task.
    // With a limit of 3, a 1 and a 2 fit together but two 2s do not, so both shared use and
    // waiting occur.
    const std::uint64_t n = 1 + static_cast<std::uint64_t>((i + seed) % 2);
    std::optional<Semaphore::Permit> permit;
    if (racing(i + seed)) {
      auto raced = co_await (s.acquire(n) || yield_now());
      if (raced.index() == 0 && std::get<0>(raced)) permit.emplace(std::move(*std::get<0>(raced)));
    } else {
      auto got = co_await s.acquire(n);
      if (got) permit.emplace(std::move(*got));
    }
    if (!permit) continue;
    // The old value plus n is the total including this task. It is lowered again before the permit
    // is released, so it never counts permits that have already gone back.
    if (used.fetch_add(n) + n > limit) over = true;
    co_await yield_now();
    used.fetch_sub(n);
  }
}

TEST(LockStress, SemaphoreNeverOverGrantsAndLosesNoPermit) {
  constexpr std::uint64_t kPermits = 3;
  Runtime rt(4, 1);
  Semaphore s(kPermits);
  std::atomic<std::uint64_t> used{0};
  std::atomic<bool> over{false};
  {
    TaskSet set(rt.executor());
    for (int t = 0; t < kTasks; ++t) set.spawn(semaphore_worker(s, kPermits, used, over, t));
    run_tasks(rt, set);
  }
  EXPECT_FALSE(over);
  // A grant lost in a race with its cancellation would leave fewer than three permits here, and
  // one returned twice would leave more.
  EXPECT_EQ(s.available_permits(), kPermits);
}

awaitable<void> rwlock_worker(AsyncRwLock& l, std::atomic<int>& readers, std::atomic<int>& writers,
                              std::atomic<bool>& broken, int seed) {
  for (int i = 0; i < kRounds; ++i) {
    // One round in four writes, and the seed staggers the tasks so that readers and writers meet.
    const bool write = (i + seed) % 4 == 0;
    if (write) {
      std::optional<AsyncRwLock::WriteGuard> guard;
      if (racing(i)) {
        auto raced = co_await (l.write() || yield_now());
        if (raced.index() == 0 && std::get<0>(raced)) guard.emplace(std::move(*std::get<0>(raced)));
      } else if (auto got = co_await l.write()) {
        guard.emplace(std::move(*got));
      }
      if (!guard) continue;
      // A writer announces itself before it looks at readers, and a reader does the same before it
      // looks at writers. If the two ever overlap, at least one of them sees the other.
      if (writers.fetch_add(1) != 0 || readers.load() != 0) broken = true;
      co_await yield_now();
      writers.fetch_sub(1);
    } else {
      std::optional<AsyncRwLock::ReadGuard> guard;
      if (racing(i)) {
        auto raced = co_await (l.read() || yield_now());
        if (raced.index() == 0 && std::get<0>(raced)) guard.emplace(std::move(*std::get<0>(raced)));
      } else if (auto got = co_await l.read()) {
        guard.emplace(std::move(*got));
      }
      if (!guard) continue;
      readers.fetch_add(1);
      if (writers.load() != 0) broken = true;
      co_await yield_now();
      readers.fetch_sub(1);
    }
  }
}

TEST(LockStress, AsyncRwLockKeepsWritersAlone) {
  Runtime rt(4, 1);
  AsyncRwLock l;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<bool> broken{false};
  {
    TaskSet set(rt.executor());
    for (int t = 0; t < kTasks; ++t) set.spawn(rwlock_worker(l, readers, writers, broken, t));
    run_tasks(rt, set);
  }
  EXPECT_FALSE(broken);
  // With all workers done, a guard leaked by a cancelled wait would still block this writer.
  EXPECT_TRUE(l.try_write());
}

}  // namespace
}  // namespace qv::async
