/*
 * Tests the clocks and with_timeout, mostly on a ManualClock, where time moves only when the test
 * calls advance(). Coroutines are started and settled first so that their sleeps are registered,
 * then time is advanced and the loop settled again to let the woken ones run. The timeout tests
 * race a sleep against a notification or a lock and check that the loser leaves nothing behind.
 * The last test uses the real clock.
 */
#include "base/async/manual_clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/async/async_mutex.h"
#include "base/async/notify.h"
#include "base/async/timeout.h"
#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using std::chrono::seconds;
using testing::Loop;

// Records who only when the sleep ran to its end. A cancelled or closed sleep returns false and
// leaves woke unchanged.
awaitable<bool> sleeper(Clock& clock, Clock::Duration d, std::vector<int>& woke, int who) {
  auto slept = co_await clock.sleep(d);
  if (slept) woke.push_back(who);
  co_return slept.has_value();
}

TEST(ManualClock, AdvanceWakesDueSleepersInDeadlineOrder) {
  Loop loop;
  ManualClock clock;
  std::vector<int> woke;
  auto a = loop.start(sleeper(clock, seconds(30), woke, 30));
  auto b = loop.start(sleeper(clock, seconds(10), woke, 10));
  auto c = loop.start(sleeper(clock, seconds(20), woke, 20));
  auto d = loop.start(sleeper(clock, seconds(10), woke, 11));  // same deadline, later
  loop.settle();
  EXPECT_EQ(clock.sleeper_count(), 4u);

  // The clock goes to 9 s, one short of the first deadline, then to 10 s, which wakes the two 10 s
  // sleepers in the order they started.
  clock.advance(seconds(9));
  loop.settle();
  EXPECT_TRUE(woke.empty());
  clock.advance(seconds(1));
  loop.settle();
  EXPECT_EQ(woke, (std::vector<int>{10, 11}));
  // One jump passes both remaining deadlines, and the sleepers must still wake by deadline, 20
  // before 30, although 30 was started first.
  clock.advance(seconds(600));
  loop.settle();
  EXPECT_EQ(woke, (std::vector<int>{10, 11, 20, 30}));
  EXPECT_EQ(clock.sleeper_count(), 0u);

  auto now = loop.start(sleeper(clock, seconds(0), woke, 0));
  loop.settle();
  EXPECT_TRUE(now->has_value());  // nothing to wait for
}

// A sleep refers to the clock's state, not the clock: one made, or waiting, when the clock goes
// wakes Closed instead of reading a dead clock or parking for ever.
TEST(ManualClock, SleepsThatOutliveTheClockWakeClosed) {
  Loop loop;
  auto clock = std::make_unique<ManualClock>();
  auto waiting = loop.start(clock->sleep(seconds(10)));
  loop.settle();
  ASSERT_EQ(clock->sleeper_count(), 1u);
  // This sleep is created but not started until the clock is gone, while the one above is already
  // waiting. The two cover both ways of outliving the clock.
  auto made = clock->sleep(seconds(10));
  clock.reset();
  auto late = loop.start(std::move(made));
  loop.settle();
  ASSERT_TRUE(waiting->has_value() && late->has_value());
  EXPECT_EQ(**waiting, std::unexpected(AsyncError::Closed));
  EXPECT_EQ(**late, std::unexpected(AsyncError::Closed));
}

TEST(ManualClock, WallClockMovesWithAdvanceAndReadsZeroBeforeTheEpoch) {
  // 1,999,999,999 ns is 1999.999999 ms, which is cut to 1999 and not rounded up. One more
  // millisecond gives 2000.
  ManualClock clock(Clock::WallTime{} + std::chrono::nanoseconds(1'999'999'999));
  EXPECT_EQ(clock.unix_now_ms(), 1999);
  const auto start = clock.now();
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(clock.unix_now_ms(), 2000);
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(1));
  // One second before the epoch would be -1000 ms, and the reading stops at 0 instead.
  clock.set_wall(Clock::WallTime{} - seconds(1));
  EXPECT_EQ(clock.unix_now_ms(), 0);
}

TEST(Timeout, ExpiryCancelsTheOperationWithoutConsumingAnything) {
  Loop loop;
  ManualClock clock;
  Notify notify;
  auto timed = loop.start(with_timeout(clock, seconds(20), notify.wait()));
  loop.settle();
  clock.advance(seconds(20));
  loop.settle();
  ASSERT_TRUE(timed->has_value());
  EXPECT_EQ(timed->value().error(), AsyncError::TimedOut);

  // If the timed-out wait were still registered, it would swallow this notification and the next
  // wait would not finish without an advance.
  notify.notify_one();  // nobody waits any more: kept
  auto next = loop.start(with_timeout(clock, seconds(20), notify.wait()));
  loop.settle();
  ASSERT_TRUE(next->has_value());
  EXPECT_TRUE(next->value().has_value());
  EXPECT_EQ(clock.sleeper_count(), 0u);  // the losing sleep left the clock
}

awaitable<bool> lock_within(AsyncMutex& m, Clock& clock) {
  auto got = co_await with_timeout(clock, seconds(5), m.lock());
  // Two results are nested: the outer one says whether the time limit held, the inner one whether
  // the lock was granted. Any guard is released when the coroutine ends.
  co_return got.has_value() && got->has_value();
}

TEST(Timeout, TimedOutLockWaitTakesNoLock) {
  Loop loop;
  ManualClock clock;
  AsyncMutex m;
  auto held = m.try_lock();
  auto late = loop.start(lock_within(m, clock));
  loop.settle();
  clock.advance(seconds(5));
  loop.settle();
  ASSERT_TRUE(late->has_value());
  EXPECT_FALSE(**late);
  held->unlock();
  // A lock granted to the abandoned wait would make this fail.
  EXPECT_TRUE(m.try_lock());

  auto in_time = loop.start(lock_within(m, clock));
  loop.settle();
  ASSERT_TRUE(in_time->has_value());
  EXPECT_TRUE(**in_time);
}

TEST(SystemClock, SleepEndsOrIsCancelled) {
  Loop loop;
  SystemClock clock;
  std::vector<int> woke;
  auto zero = loop.start(sleeper(clock, seconds(0), woke, 0));
  // This clock runs on real time, so the test keeps the loop going until the result is there.
  ASSERT_TRUE(loop.run_until([&] { return zero->has_value(); }));
  EXPECT_TRUE(**zero);

  boost::asio::cancellation_signal cancel;
  // Cancelling is what ends this sleep. The test would otherwise have to wait for an hour.
  auto hour = loop.start(sleeper(clock, std::chrono::hours(1), woke, 1), cancel.slot());
  loop.settle();
  cancel.emit(boost::asio::cancellation_type::terminal);
  ASSERT_TRUE(loop.run_until([&] { return hour->has_value(); }));
  EXPECT_FALSE(**hour);
  EXPECT_GT(clock.unix_now_ms(), 0);
}

}  // namespace
}  // namespace qv::async
