/*
 * Exercises AsyncMutex on a test loop: queueing order, cancellation before and after a grant,
 * guard ownership and destruction of the mutex with a waiter. A typical test takes the lock with
 * try_lock, starts coroutines that queue behind it, and calls settle() so that they reach their
 * wait before the next step. Releasing the held guard then sets the queue moving, and the results
 * show who got the lock.
 */
#include "base/async/async_mutex.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;

// Returns the guard inside the result, so the lock stays held until the test releases it, unlike
// take_turn, whose guard dies with the coroutine.
awaitable<std::expected<AsyncMutex::Guard, AsyncError>> lock_of(AsyncMutex& m) {
  co_return co_await m.lock();
}

// Takes the lock, records the turn, releases at once.
awaitable<bool> take_turn(AsyncMutex& m, std::vector<int>& order, int who) {
  auto guard = co_await m.lock();
  if (!guard) co_return false;
  order.push_back(who);
  co_return true;
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrderWithoutBarging) {
  Loop loop;
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::vector<int> order;
  std::vector<testing::Result<bool>> turns;
  for (int i = 0; i < 5; ++i) {
    turns.push_back(loop.start(take_turn(m, order, i)));
    // Settling after each start puts the waiters in the queue in the order 0 to 4, which the final
    // comparison relies on.
    loop.settle();
  }
  EXPECT_TRUE(order.empty());
  held->unlock();
  // Handed over to the head of the queue, so a newcomer cannot take it in between.
  EXPECT_FALSE(m.try_lock());
  loop.settle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // The last turn has released the lock by now. The guard made here is a temporary and is gone at
  // the end of the statement.
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, CancelledWaiterLeavesWithoutTakingTheLock) {
  Loop loop;
  AsyncMutex m;
  auto held = m.try_lock();
  std::vector<int> order;
  boost::asio::cancellation_signal cancel_b;
  auto a = loop.start(take_turn(m, order, 0));
  loop.settle();
  auto b = loop.start(take_turn(m, order, 1), cancel_b.slot());
  loop.settle();
  auto c = loop.start(take_turn(m, order, 2));
  loop.settle();

  cancel_b.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  ASSERT_TRUE(b->has_value());
  // The coroutine did finish, but its lock() failed, so it returned false and recorded no turn.
  EXPECT_FALSE(**b);
  EXPECT_TRUE(order.empty());  // still held by the test

  held->unlock();
  loop.settle();
  // Waiter 1 has left the queue, so the release passes from 0 straight to 2.
  EXPECT_EQ(order, (std::vector<int>{0, 2}));
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, CancelAfterTheGrantKeepsTheGrantAndNoSecondOwner) {
  Loop loop;
  AsyncMutex m;
  auto held = m.try_lock();
  boost::asio::cancellation_signal cancel_a;
  auto a = loop.start(lock_of(m), cancel_a.slot());
  loop.settle();
  auto b = loop.start(lock_of(m));
  loop.settle();

  // There must be no settle() between the unlock and the cancel: the test needs a to own the lock
  // while its coroutine is still suspended.
  held->unlock();  // granted to a, not yet resumed
  cancel_a.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  ASSERT_TRUE(a->has_value());
  ASSERT_TRUE(a->value().has_value());
  EXPECT_FALSE(b->has_value());  // a owns it

  a->value()->unlock();
  loop.settle();
  ASSERT_TRUE(b->has_value());
  EXPECT_TRUE(b->value().has_value());
}

TEST(AsyncMutex, GuardMoveAndDestructionReleaseOnce) {
  AsyncMutex m;
  {
    auto g = m.try_lock();
    ASSERT_TRUE(g);
    // The move leaves g holding a guard that owns nothing, so when both are destroyed at the end
    // of the block the lock is released once.
    AsyncMutex::Guard moved = std::move(*g);
    EXPECT_FALSE(g->owns_lock());
    EXPECT_TRUE(moved.owns_lock());
    EXPECT_FALSE(m.try_lock());
  }
  auto again = m.try_lock();
  ASSERT_TRUE(again);
  again->unlock();
  again->unlock();  // harmless
  EXPECT_TRUE(m.try_lock());
}

TEST(AsyncMutex, DestroyedWithWaitersWakesThemClosed) {
  Loop loop;
  testing::Result<std::expected<AsyncMutex::Guard, AsyncError>> waiter;
  // Declared outside the block so that this guard is still alive when the mutex is destroyed.
  std::optional<AsyncMutex::Guard> held;
  {
    AsyncMutex m;
    held = m.try_lock();
    waiter = loop.start(lock_of(m));
    loop.settle();
  }
  loop.settle();
  ASSERT_TRUE(waiter->has_value());
  EXPECT_EQ(waiter->value().error(), AsyncError::Closed);
  held.reset();  // the guard outlives its mutex safely
}

}  // namespace
}  // namespace qv::async
