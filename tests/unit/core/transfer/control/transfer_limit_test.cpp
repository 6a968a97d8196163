// The global and per-account transfer limits, slots, resizing with debt, and the checkpoint.
#include "core/transfer/control/transfer_limit.h"

#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "base/async/runtime.h"

#include "core/transfer/control/transfer_control.h"
#include "tests/unit/base/async/loop.h"

namespace qv::transfer {
namespace {

using async::testing::Loop;
using async::testing::Result;
using boost::asio::awaitable;

// The coroutine keeps a reference to the slot while it waits, so a task must stay at one address
// until its acquire has finished.
struct Task {
  TransferSlot slot;
  Result<bool> acquired;
};

// Answers true once the slot holds both its permits, and false when the wait was given up or the
// semaphore is closed.
awaitable<bool> acquire(TransferSlot& slot) { co_return co_await acquire_transfer_slot(slot); }

class TransferLimitTest : public ::testing::Test {
 protected:
  // Starts a task of `account` waiting for its slot.
  Task& start(const std::string& account, boost::asio::cancellation_slot cancel = {}) {
    // Allocated on its own so that growth of the vector moves the pointer and not the task, which
    // the coroutine and the caller both refer to.
    auto task = std::make_unique<Task>();
    task->slot.account = account_transfer_semaphore(accounts_, account);
    task->slot.limit = limit_;
    task->acquired = loop_.start(acquire(task->slot), cancel);
    tasks_.push_back(std::move(task));
    loop_.settle();
    return *tasks_.back();
  }
  static bool running(const Task& t) { return t.acquired->has_value() && **t.acquired; }
  // An acquire that ended with false is neither running nor waiting, so the two tests are not
  // opposites.
  static bool waiting(const Task& t) { return !t.acquired->has_value(); }

  Loop loop_;
  std::shared_ptr<TransferLimit> limit_ = std::make_shared<TransferLimit>();
  AccountLimits accounts_;
  std::vector<std::unique_ptr<Task>> tasks_;
};

// Relies on the defaults of 8 transfers in total and 4 for an account. The account permit is taken
// first, so a task held up by its own account keeps no global permit from others.
TEST_F(TransferLimitTest, NinthTransferWaitsForASlotAndFifthOfAnAccountWaitsForItsAccount) {
  for (int i = 0; i < 4; ++i) start("a");
  Task& fifth_of_a = start("a");
  EXPECT_TRUE(waiting(fifth_of_a)) << "the account limit holds even with global room";
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(running(start("b" + std::to_string(i))));
  Task& ninth = start("c");
  EXPECT_TRUE(waiting(ninth));
  EXPECT_EQ(limit_->permits().available_permits(), 0u);

  release_transfer_slot(tasks_[0]->slot);  // one of account a ends
  loop_.settle();
  // Its global permit goes to the first waiting for one, the ninth; a's fifth now holds its
  // account permit and queues for a global one behind it.
  EXPECT_TRUE(running(ninth));
  EXPECT_TRUE(waiting(fifth_of_a));
  EXPECT_EQ(fifth_of_a.slot.account->available_permits(), 0u);
  // Tasks 0 to 4 belong to account a, so index 5 is the first of account b. Its account is of no
  // use to the waiting task; the global permit it frees is.
  release_transfer_slot(tasks_[5]->slot);  // one of account b ends
  loop_.settle();
  EXPECT_TRUE(running(fifth_of_a));
}

// A freed slot can resume the next waiting task on the thread that frees it, and that task
// may end and give its own slot back before the first release has returned.
awaitable<bool> limit_test_brief_run(TransferSlot& slot) {
  const bool ok = co_await acquire_transfer_slot(slot);
  release_transfer_slot(slot);
  co_return ok;
}

awaitable<bool> limit_test_end_run(TransferSlot& slot) {
  release_transfer_slot(slot);
  co_return true;
}

TEST_F(TransferLimitTest, ATaskResumedByAReleaseCanGiveItsOwnSlotBack) {
  // With a single global permit, the second task has to wait although its own account has room.
  auto one = std::make_shared<TransferLimit>(1);
  TransferSlot first, second;
  first.account = account_transfer_semaphore(accounts_, "a");
  second.account = account_transfer_semaphore(accounts_, "b");
  first.limit = second.limit = one;
  auto held = loop_.start(acquire(first));
  loop_.settle();
  ASSERT_TRUE(held->has_value() && **held);
  auto brief = loop_.start(limit_test_brief_run(second));
  loop_.settle();
  ASSERT_FALSE(brief->has_value());
  // The release runs inside a coroutine on the loop, so the waiting task may be resumed from
  // within it. Both tasks must end, and the one permit must be back exactly once.
  auto ended = loop_.start(limit_test_end_run(first));
  loop_.settle();
  ASSERT_TRUE(ended->has_value());
  ASSERT_TRUE(brief->has_value());
  EXPECT_TRUE(**brief);
  EXPECT_EQ(one->permits().available_permits(), 1u);
}

// A retried transfer asks for its slot again. A slot already held answers true without taking
// more, so 8 less 1 leaves 7 permits.
TEST_F(TransferLimitTest, HeldSlotIsKeptAcrossRetries) {
  Task& t = start("a");
  ASSERT_TRUE(running(t));
  auto again = loop_.start(acquire(t.slot));
  loop_.settle();
  ASSERT_TRUE(again->has_value());
  EXPECT_TRUE(**again);
  EXPECT_EQ(limit_->permits().available_permits(), 7u) << "no second permit taken";
}

// Free permits plus held ones less the debt equal the limit throughout: 0 + 8 - 6 = 2 after the
// shrink, 0 + 6 - 4 = 2 after two releases, and 2 + 6 - 0 = 8 after growing back.
TEST_F(TransferLimitTest, ShrinkTakesNoRunningPermitAndGrowRepaysDebtFirst) {
  for (int i = 0; i < 8; ++i) start("acct" + std::to_string(i));
  resize_transfer_limit(*limit_, 2);
  EXPECT_EQ(limit_->limit(), 2u);
  EXPECT_EQ(limit_->debt(), 6u);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(running(*tasks_[i]));

  // Two releases are withdrawn.
  release_transfer_slot(tasks_[0]->slot);
  release_transfer_slot(tasks_[1]->slot);
  EXPECT_EQ(limit_->debt(), 4u);
  EXPECT_EQ(limit_->permits().available_permits(), 0u);

  // Growing back to 8 repays the remaining debt of 4 and adds 2 permits.
  resize_transfer_limit(*limit_, 8);
  EXPECT_EQ(limit_->debt(), 0u);
  EXPECT_EQ(limit_->permits().available_permits(), 2u);
  for (int i = 2; i < 8; ++i) release_transfer_slot(tasks_[i]->slot);
  EXPECT_EQ(limit_->permits().available_permits(), 8u);
}

// Growing from 2 to 5 pays 3 of the debt of 6 and frees nothing. Of the eight releases that
// follow, three pay the rest and five become permits.
TEST_F(TransferLimitTest, GrowWithinDebtAddsNoPermits) {
  for (int i = 0; i < 8; ++i) start("acct" + std::to_string(i));
  resize_transfer_limit(*limit_, 2);
  resize_transfer_limit(*limit_, 5);
  EXPECT_EQ(limit_->debt(), 3u);
  EXPECT_EQ(limit_->permits().available_permits(), 0u);
  for (auto& t : tasks_) release_transfer_slot(t->slot);
  EXPECT_EQ(limit_->debt(), 0u);
  EXPECT_EQ(limit_->permits().available_permits(), 5u);
}

// A limit of 0 would let no transfer run, so it is raised to 1. The shrink of 7 is met by the
// seven idle permits, and the running task keeps its own.
TEST_F(TransferLimitTest, ShrinkTakesFreePermitsFirstAndZeroMeansOne) {
  start("a");
  ::testing::internal::CaptureStderr();
  resize_transfer_limit(*limit_, 0);
  EXPECT_EQ(limit_->limit(), 1u);
  EXPECT_EQ(limit_->debt(), 0u) << "seven free permits covered the shrink";
  EXPECT_EQ(limit_->permits().available_permits(), 0u);
  resize_transfer_limit(*limit_, 1);  // unchanged: nothing logged
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The first and last positions are equal when the message occurs no more than once, so a second
  // log line would fail this.
  EXPECT_EQ(err.find("resized the global transfer limit"), err.rfind("resized the global transfer limit")) << err;
}

TEST_F(TransferLimitTest, AbandonedWaitGivesTheAccountPermitBack) {
  // Eight different accounts use up the global permits, which leaves the next task waiting for a
  // global permit and not for its account's.
  for (int i = 0; i < 8; ++i) start("full" + std::to_string(i));
  boost::asio::cancellation_signal cancel;
  Task& waiter = start("x", cancel.slot());
  ASSERT_TRUE(waiting(waiter));
  EXPECT_EQ(waiter.slot.account->available_permits(), 3u) << "holds its account permit while waiting";
  // The abandoned wait ends with false rather than an exception, and the account permit it had
  // already taken goes back, from 3 to 4.
  cancel.emit(boost::asio::cancellation_type::terminal);
  loop_.settle();
  ASSERT_TRUE(waiter.acquired->has_value());
  EXPECT_FALSE(**waiter.acquired);
  EXPECT_EQ(waiter.slot.account->available_permits(), 4u);
}

// The account permit comes first and is taken before the closed global semaphore refuses, so it
// has to be returned for the count to be 4 again.
TEST_F(TransferLimitTest, ClosedSemaphoreAnswersFalse) {
  limit_->permits().close();
  Task& t = start("a");
  ASSERT_TRUE(t.acquired->has_value());
  EXPECT_FALSE(**t.acquired);
  EXPECT_EQ(t.slot.account->available_permits(), 4u);
}

// One account name must lead to one shared semaphore, otherwise its transfers would not count
// against each other. A limit of 0 gives 1 permit, as for the global limit.
TEST(AccountLimits, OnePerAccountAndNeverBelowOnePermit) {
  AccountLimits zero(0);
  auto a = account_transfer_semaphore(zero, "a");
  EXPECT_EQ(a, account_transfer_semaphore(zero, "a"));
  EXPECT_NE(a, account_transfer_semaphore(zero, "b"));
  EXPECT_EQ(a->available_permits(), 1u);
}

using Checked = std::expected<void, CoreError>;
awaitable<Checked> checkpoint(TransferControl& control) { co_return co_await transfer_checkpoint(control); }

// One control goes through the states in turn: free, paused and resumed, then paused and
// cancelled. Cancelling wakes a paused checkpoint without a resume.
TEST(TransferCheckpoint, PausedWaitsUntilResumedAndCancelWinsAtOnce) {
  Loop loop;
  TransferControl control;
  auto free_run = loop.start(checkpoint(control));
  loop.settle();
  ASSERT_TRUE(free_run->has_value());
  EXPECT_TRUE(free_run->value());

  control.pause();
  auto paused = loop.start(checkpoint(control));
  loop.settle();
  EXPECT_FALSE(paused->has_value());
  control.resume();
  loop.settle();
  ASSERT_TRUE(paused->has_value());
  EXPECT_TRUE(paused->value());

  control.pause();
  auto cancelled = loop.start(checkpoint(control));
  loop.settle();
  EXPECT_FALSE(cancelled->has_value());
  control.cancel();
  loop.settle();
  ASSERT_TRUE(cancelled->has_value());
  ASSERT_FALSE(cancelled->value());
  EXPECT_EQ(cancelled->value().error(), CoreError::cancelled("The transfer was cancelled."));

  // Cancelled and paused: cancelled is tested first.
  auto after = loop.start(checkpoint(control));
  loop.settle();
  ASSERT_TRUE(after->has_value());
  EXPECT_EQ(after->value().error(), transfer_cancelled_error());
  EXPECT_EQ(transfer_cancelled_error().message().size(), 27u);
}

// A resume from another thread races the checkpoint's flag check and its wait; the wake-up must
// never be lost, or the checkpoint would wait for ever.
TEST(TransferCheckpoint, ResumeRacingTheWaitIsNeverMissed) {
  // Two threads let the checkpoint run at the same time as the resume below, which a
  // single-threaded loop could not show.
  async::Runtime runtime(2);
  for (int i = 0; i < 20000; ++i) {
    auto control = std::make_shared<TransferControl>();
    control->pause();
    // Shared with the coroutine, which may still be using it when this round has moved on.
    auto done = std::make_shared<std::promise<Checked>>();
    std::future<Checked> result = done->get_future();
    // The control and the promise are passed as parameters, which are stored in the coroutine.
    // Captures would live in the lambda, a temporary that is gone after this statement while the
    // coroutine may still be running.
    runtime.spawn([](std::shared_ptr<TransferControl> c, std::shared_ptr<std::promise<Checked>> d) -> awaitable<void> {
      d->set_value(co_await transfer_checkpoint(*c));
    }(control, done));
    // This may come before, between or after the checkpoint's flag check and its wait; many rounds
    // are run to reach these orders.
    control->resume();
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      control->cancel();  // frees the stuck checkpoint so the test can end
      FAIL() << "a resume was missed in round " << i;
    }
    ASSERT_TRUE(result.get().has_value());
  }
}

}  // namespace
}  // namespace qv::transfer
