/*
 * Checks the admission rules of AsyncRwLock: readers share, a writer is alone, and a waiting
 * writer holds back readers that come after it. The tests hold the lock through a guard, queue
 * readers and writers behind it in a known order using settle(), then release or cancel and
 * compare the order of grants in a Log. The reader and writer coroutines let go as soon as they
 * have logged, so one release can run the whole queue.
 */
#include "base/async/async_rwlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;

// Names in the order their lock was granted.
struct Log {
  std::vector<std::string> order;
};

awaitable<bool> reader(AsyncRwLock& l, Log& log, std::string name) {
  auto g = co_await l.read();
  if (!g) co_return false;
  log.order.push_back(name);
  co_return true;
}

awaitable<bool> writer(AsyncRwLock& l, Log& log, std::string name) {
  auto g = co_await l.write();
  if (!g) co_return false;
  log.order.push_back(name);
  co_return true;
}

// Keeps the read lock in the result, so the test chooses when this reader lets go.
awaitable<std::expected<AsyncRwLock::ReadGuard, AsyncError>> read_of(AsyncRwLock& l) {
  co_return co_await l.read();
}

TEST(AsyncRwLock, ReadersShareAndExcludeWriters) {
  AsyncRwLock l;
  auto r1 = l.try_read();
  auto r2 = l.try_read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(l.try_write());
  r1->unlock();
  // One of the two readers is still in, so a writer must still be refused.
  EXPECT_FALSE(l.try_write());
  r2->unlock();
  auto w = l.try_write();
  ASSERT_TRUE(w);
  EXPECT_FALSE(l.try_read());
  EXPECT_FALSE(l.try_write());
}

TEST(AsyncRwLock, ReaderArrivingBehindAWaitingWriterWaitsSoTheWriterIsNotStarved) {
  Loop loop;
  AsyncRwLock l;
  Log log;
  auto held = l.try_read();
  auto w = loop.start(writer(l, log, "w"));
  loop.settle();
  // The lock is only read-held here, so it is the queued writer alone that makes this fail.
  EXPECT_FALSE(l.try_read());  // no barging past the writer
  auto r = loop.start(reader(l, log, "r"));
  loop.settle();
  EXPECT_TRUE(log.order.empty());
  held->unlock();
  loop.settle();
  EXPECT_EQ(log.order, (std::vector<std::string>{"w", "r"}));
}

TEST(AsyncRwLock, WriterReleaseAdmitsTheReadersUpToTheNextWriter) {
  Loop loop;
  AsyncRwLock l;
  Log log;
  auto held = l.try_write();
  auto r1 = loop.start(read_of(l));
  auto r2 = loop.start(read_of(l));
  loop.settle();
  // The settle() calls around this start fix the queue as r1 and r2, then w2, then r3.
  auto w2 = loop.start(writer(l, log, "w2"));
  loop.settle();
  auto r3 = loop.start(reader(l, log, "r3"));
  loop.settle();

  held->unlock();
  loop.settle();
  ASSERT_TRUE(r1->has_value() && r2->has_value());  // both readers at once
  EXPECT_TRUE(log.order.empty());                   // w2 waits for them, r3 for w2
  // Resetting the result destroys the guard inside it, which releases the read lock. w2 can enter
  // only after both are gone.
  r1->reset();
  r2->reset();
  loop.settle();
  EXPECT_EQ(log.order, (std::vector<std::string>{"w2", "r3"}));
}

TEST(AsyncRwLock, CancelledWriterAtTheHeadLetsTheReadersBehindItIn) {
  Loop loop;
  AsyncRwLock l;
  Log log;
  auto held = l.try_read();
  boost::asio::cancellation_signal cancel;
  auto w = loop.start(writer(l, log, "w"), cancel.slot());
  loop.settle();
  auto r = loop.start(reader(l, log, "r"));
  loop.settle();
  EXPECT_TRUE(log.order.empty());

  // The first reader still holds the lock, so r can get in only because the cancelled writer no
  // longer blocks the queue, not because of a release.
  cancel.emit(boost::asio::cancellation_type::terminal);
  loop.settle();
  ASSERT_TRUE(w->has_value());
  EXPECT_FALSE(**w);
  EXPECT_EQ(log.order, (std::vector<std::string>{"r"}));
  held->unlock();
  EXPECT_TRUE(l.try_write());  // the cancelled writer took nothing
}

}  // namespace
}  // namespace qv::async
