/*
 * Exercises run_answering_cancel, under which a cancelled coroutine can keep awaiting while its
 * caller still gets asio's default of a throw at the next await. The signal passes from stop
 * through caller_of_loop to the wait inside the wrapped loop. SeenInside records what each level
 * saw, and the returned string carries the number or the exception's text.
 */
#include "base/async/task_cancel.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <stdexcept>
#include <string>

#include "base/async/notify.h"
#include "tests/unit/base/async/loop.h"

namespace qv::async {
namespace {

using boost::asio::awaitable;
using testing::Loop;

awaitable<int> one_step() { co_return 1; }

struct SeenInside {
  bool wait_answered_cancel = false;
  bool task_cancelled = false;
  bool next_await_threw_after = false;
};

// A loop cancelled while it waits, which must still await its children before it ends.
awaitable<int> loop_that_awaits_after_cancel(Notify& gate, SeenInside& seen, bool throw_at_end) {
  auto woken = co_await gate.wait();
  seen.wait_answered_cancel = !woken && woken.error() == AsyncError::Cancelled;
  seen.task_cancelled = co_await task_cancelled();
  auto child = one_step();
  // By asio's default this await would throw, as the task is already cancelled; getting past it
  // shows the wrapper turned that off.
  const int n = co_await std::move(child);
  if (throw_at_end) throw std::runtime_error("the loop failed");
  co_return n + 1;
}

awaitable<std::string> caller_of_loop(Notify& gate, SeenInside& seen, bool throw_at_end) {
  std::string out;
  try {
    auto op = run_answering_cancel(loop_that_awaits_after_cancel(gate, seen, throw_at_end));
    out = std::to_string(co_await std::move(op));
  } catch (const std::exception& e) {
    out = e.what();
  }
  try {
    // Same await, now outside the wrapper: the cancellation is still in force here, so it has to
    // throw.
    auto after = one_step();
    co_await std::move(after);
  } catch (const boost::system::system_error&) {
    seen.next_await_threw_after = true;
  }
  co_return out;
}

TEST(TaskCancel, InsideTheCancelIsAnsweredAndTheCallersRuleComesBack) {
  struct Case {
    bool throw_at_end;
    std::string answer;
  };
  // Both ways out must restore the caller's rule: a return, where 1 + 1 gives "2", and a throw.
  for (const Case& c : {Case{false, "2"}, Case{true, "the loop failed"}}) {
    SCOPED_TRACE(c.answer);
    Loop loop;
    Notify gate;
    SeenInside seen;
    boost::asio::cancellation_signal stop;
    auto out = loop.start(caller_of_loop(gate, seen, c.throw_at_end), stop.slot());
    loop.settle();
    EXPECT_FALSE(out->has_value());
    stop.emit(boost::asio::cancellation_type::terminal);
    loop.settle();
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(**out, c.answer);
    EXPECT_TRUE(seen.wait_answered_cancel);
    EXPECT_TRUE(seen.task_cancelled);
    EXPECT_TRUE(seen.next_await_threw_after);
  }
}

}  // namespace
}  // namespace qv::async
