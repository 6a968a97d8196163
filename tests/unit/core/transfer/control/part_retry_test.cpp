// The part retry rule: which failures are retried, how long it waits, what it logs, and how
// pause and cancel act between attempts. Time is a manual clock; nothing really sleeps.
#include "core/transfer/control/part_retry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "base/async/manual_clock.h"
#include "core/log/log.h"
#include "tests/unit/base/async/loop.h"

namespace qv::transfer {
namespace {

using async::testing::Loop;
using boost::asio::awaitable;
using namespace std::chrono_literals;
using Outcome = std::expected<int, CoreError>;

// 1,700,000,000.9 s after the epoch: the first jitter is 900 ms into its second.
const async::Clock::WallTime kWall = async::Clock::WallTime{} + 1'700'000'000s + 900ms;

// Gives the lines of a log text that contain the needle, in their order. A last line without a
// newline still counts, and an empty text gives no lines.
std::vector<std::string> lines_with(const std::string& text, std::string_view needle) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // With no newline left, the end becomes the text's size, so start moves past it below and the
    // loop ends.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

// Holds the loop, clock, control and scripted answers of one rule under test. They are members
// because attempts after a wait run from advance(), when run() has already returned.
class PartRetryTest : public ::testing::Test {
 protected:
  // The last argument of setenv is 0, so a value already in the environment is kept. Both are set
  // before the logger is installed.
  void SetUp() override {
    // The logger is installed once per process; these take effect only the first time.
    ::setenv("QV_LOG", "warn,quorvane_core=info", 0);
    ::setenv("NO_COLOR", "1", 0);
    log::init_logging();
  }

  // Starts the rule over an attempt that answers `script[n]` on its n-th call, then 7.
  async::testing::Result<Outcome> run(std::vector<std::optional<CoreError>> script,
                                      TransferStep step = TransferStep::UploadPart) {
    // Kept in the fixture because later attempts still read it after this call has ended.
    script_ = std::move(script);
    auto attempt = [this]() -> awaitable<Outcome> {
      // The count goes up before the answer, so calls_ includes the attempt being made. An empty
      // entry, or a call past the end of the script, succeeds with 7.
      const std::size_t n = calls_++;
      if (n < script_.size() && script_[n]) co_return std::unexpected(*script_[n]);
      co_return 7;
    };
    auto out = loop_.start(run_part_with_retry(step, control_, clock_, attempt));
    // Takes the rule through its first attempt and up to its first wait or its end, so a test can
    // check calls_ straight after run().
    loop_.settle();
    return out;
  }
  // Settling after the clock moves lets a woken attempt run and begin its next wait. That wait
  // counts from the new time, so one long advance does not cover two waits.
  void advance(std::chrono::nanoseconds by) {
    clock_.advance(by);
    loop_.settle();
  }

  Loop loop_;
  async::ManualClock clock_{kWall};
  TransferControl control_;
  std::vector<std::optional<CoreError>> script_;
  std::size_t calls_ = 0;
};

// Each wait moves the wall clock and so sets the next jitter: 0.9 s plus 0.9 s leaves 800 ms into
// the second, and 1.8 s more leaves 600 ms. Changing one wait changes those after it.
TEST_F(PartRetryTest, FourNetworkFailuresWaitThreeTimesThenGiveUpWithTheLastError) {
  ::testing::internal::CaptureStderr();
  auto out = run({CoreError::network("n1"), CoreError::network("n2"), CoreError::network("n3"), CoreError::network("n4")});
  // Waits: 0.5 s + 900 ms mod 0.5 s; then, 900 ms later on the wall, 1 s + 800 ms mod 1 s; then
  // 2 s + 600 ms mod 2 s.
  for (auto [wait, calls] : {std::pair{900ms, 1u}, {1800ms, 2u}, {2600ms, 3u}}) {
    EXPECT_EQ(calls_, calls);
    // Stopping one nanosecond short and then adding it pins the wait exactly, from both sides.
    advance(wait - 1ns);
    EXPECT_EQ(calls_, calls) << "woke early";
    advance(1ns);
  }
  EXPECT_EQ(calls_, 4u);
  // Taken before the first ASSERT, because a fatal failure leaves the test at once and stderr
  // would stay captured.
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The outer optional says whether the rule has finished; the value inside it is the outcome,
  // which may be an error.
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(out->value().error(), CoreError::network("n4"));

  const auto retries = lines_with(err, "retrying a part");
  ASSERT_EQ(retries.size(), 3u) << err;
  // The attempt number is that of the try that failed, not of the one to come, and the delay is
  // the wait with jitter, not the base of 1000 ms.
  const char* expected[] = {"attempt=1 kind=\"Network\" delay_ms=900", "attempt=2 kind=\"Network\" delay_ms=1800",
                            "attempt=3 kind=\"Network\" delay_ms=2600"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(retries[i].find("INFO"), std::string::npos) << retries[i];
    EXPECT_NE(retries[i].find("quorvane_core::transfer::retry"), std::string::npos) << retries[i];
    EXPECT_NE(retries[i].find("label=\"upload-part\""), std::string::npos) << retries[i];
    EXPECT_NE(retries[i].find(expected[i]), std::string::npos) << retries[i];
  }
  // The fourth failure has no wait after it, so it gives one warning instead of a fourth retry
  // line.
  const auto gave_up = lines_with(err, "giving up on a part");
  ASSERT_EQ(gave_up.size(), 1u) << err;
  EXPECT_NE(gave_up[0].find("WARN"), std::string::npos) << gave_up[0];
  EXPECT_NE(gave_up[0].find("label=\"upload-part\" attempt=4 kind=\"Network\""), std::string::npos) << gave_up[0];
}

TEST_F(PartRetryTest, OtherKindsAreReturnedAfterOneAttemptWithoutAnEvent) {
  const CoreError cases[] = {
      CoreError::access_denied("no"),
      CoreError::conflict("b/k", "The object changed on the server during the operation."),
      CoreError::internal("x"),
      CoreError::no_such_key("b", "k", "The object does not exist."),
      CoreError::region_redirect("b", "eu-west-1", "moved"),
      CoreError::cancelled("The transfer was cancelled."),
  };
  for (const CoreError& error : cases) {
    // The script is indexed by this count. Left at 1 from the case before, it would be past a
    // script of one entry, and the attempt would succeed with 7.
    calls_ = 0;
    ::testing::internal::CaptureStderr();
    auto out = run({error});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out->has_value()) << core_error_kind_name(error.kind());
    EXPECT_EQ(out->value().error(), error);
    EXPECT_EQ(calls_, 1u);
    // The word is found in both the retry and the give-up message, so one search rules out either.
    EXPECT_TRUE(lines_with(err, "part").empty()) << err;
  }
}

TEST_F(PartRetryTest, SuccessOnTheThirdAttemptIsReturnedWithoutGivingUp) {
  ::testing::internal::CaptureStderr();
  // A throttling error that names no wait gets the same base delay as a network failure, hence the
  // same 900 ms and 1800 ms as above.
  auto out = run({CoreError::throttled(std::nullopt, "slow"), CoreError::network("n")}, TransferStep::GetRange);
  advance(900ms);
  advance(1800ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out->has_value());
  ASSERT_TRUE(out->value().has_value());
  EXPECT_EQ(**out, 7);
  EXPECT_EQ(calls_, 3u);
  const auto retries = lines_with(err, "retrying a part");
  ASSERT_EQ(retries.size(), 2u) << err;
  EXPECT_NE(retries[0].find("label=\"get-range\" attempt=1 kind=\"Throttled\" delay_ms=900"), std::string::npos) << err;
  EXPECT_TRUE(lines_with(err, "giving up").empty()) << err;
}

TEST_F(PartRetryTest, ServerWaitOfThirtySecondsIsCappedAtTwenty) {
  auto out = run({CoreError::throttled(30'000, "slow")});
  advance(10'900ms - 1ns);  // half of 20 s, plus 900 ms of jitter
  EXPECT_EQ(calls_, 1u);
  advance(1ns);
  EXPECT_EQ(calls_, 2u);
  ASSERT_TRUE(out->has_value());
}

// A service asking for a wait beyond the cap: the waits and the error given up with name no
// longer a wait than the one taken; the control's observer hears each wait start and end.
TEST_F(PartRetryTest, AServiceWaitBeyondTheCapIsCarriedAsTheWaitTaken) {
  std::vector<std::optional<CoreError>> seen;
  // The observer gets the error when a wait starts and null when it ends. The error is copied, so
  // the list does not depend on how long the pointer stays valid.
  control_.on_retry_wait = [&seen](const CoreError* reason) {
    seen.push_back(reason ? std::optional<CoreError>(*reason) : std::nullopt);
  };
  const CoreError asked = CoreError::throttled(1'000'000'000'000, "slow");
  // The fourth error has no wait after it. The wall clock goes from 0.9 s to 11.8 s and then 13.6
  // s past its whole second, which gives jitters of 900, 800 and 600 ms.
  auto out = run({asked, CoreError::network("n"), asked, asked});
  // 10 s + 900 ms; 1 s + 800 ms mod 1 s (the Network wait); 10 s + 600 ms.
  for (auto wait : {10'900ms, 1'800ms, 10'600ms}) advance(wait);
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(calls_, 4u);
  // No wait follows the last failure, so its error carries the 20 s cap, while the errors seen by
  // the observer carry the waits with jitter.
  EXPECT_EQ(out->value().error(), CoreError::throttled(20'000, "slow"));
  const std::vector<std::optional<CoreError>> expected = {
      CoreError::throttled(10'900, "slow"), std::nullopt, CoreError::network("n"), std::nullopt,
      CoreError::throttled(10'600, "slow"), std::nullopt};
  EXPECT_EQ(seen, expected);
}

TEST_F(PartRetryTest, CancelDuringTheWaitReturnsCancelledWithoutAnotherAttempt) {
  auto out = run({CoreError::network("n")});
  EXPECT_EQ(clock_.sleeper_count(), 1u);
  control_.cancel();
  // Passing the full wait makes the check hold whether cancelling cuts the sleep short or is
  // noticed when the sleep ends.
  advance(900ms);
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(out->value().error(), CoreError::cancelled("The transfer was cancelled."));
  EXPECT_EQ(calls_, 1u);
}

// The cancelled error replaces the Network error of the attempt, and no sleeper is left on the
// clock.
TEST_F(PartRetryTest, CancelBeforeTheWaitEndsItAtOnce) {
  control_.cancel();
  auto out = run({CoreError::network("n")});
  ASSERT_TRUE(out->has_value()) << "no sleep after a cancelled checkpoint";
  EXPECT_EQ(out->value().error(), transfer_cancelled_error());
  EXPECT_EQ(clock_.sleeper_count(), 0u);
}

TEST_F(PartRetryTest, PauseHoldsTheNextAttemptUntilResumed) {
  auto out = run({CoreError::network("n")});
  control_.pause();
  // Far longer than the 900 ms wait, so the sleep is over and it is the pause that holds the
  // attempt back. After the resume no further clock time is needed.
  advance(60s);
  EXPECT_EQ(calls_, 1u) << "paused after the sleep";
  EXPECT_FALSE(out->has_value());
  control_.resume();
  loop_.settle();
  EXPECT_EQ(calls_, 2u);
  ASSERT_TRUE(out->has_value());
  EXPECT_TRUE(out->value().has_value());
}

// A pause cuts the request off: the transport's failure is not the part's, so it costs none
// of the four attempts and is not reported; the part is sent again once resumed.
TEST_F(PartRetryTest, AnAttemptAPauseCutOffIsSentAgainOnResumeAndDoesNotCount) {
  // Each round has its own control and counter, since a pause or cancel from one round must not
  // reach the next. The attempt refers to these locals, so the rule has to finish within the
  // round.
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled while paused" : "resumed");
    TransferControl control;
    std::size_t calls = 0;
    auto attempt = [&]() -> awaitable<Outcome> {
      // Pausing inside the attempt imitates a request cut off midway. An Internal error is
      // otherwise returned at once, so the second call proves that the pause was taken into
      // account.
      if (calls++ == 0) {
        control.pause();
        co_return std::unexpected(CoreError::internal("Could not send the request."));
      }
      // Calls 2 to 4 fail and call 5 succeeds. Had the cut-off call counted, call 4 would have
      // been the fourth attempt and the rule would have given up there.
      if (calls <= 4) co_return std::unexpected(CoreError::network("n"));
      co_return 7;
    };
    auto out = loop_.start(run_part_with_retry(TransferStep::UploadPart, control, clock_, attempt));
    loop_.settle();
    EXPECT_FALSE(out->has_value());
    EXPECT_EQ(clock_.sleeper_count(), 0u) << "waits for the resume, not on the clock";
    if (cancel) {
      control.cancel();
      loop_.settle();
      ASSERT_TRUE(out->has_value());
      EXPECT_EQ(out->value().error(), transfer_cancelled_error());
      EXPECT_EQ(calls, 1u);
      continue;
    }
    control.resume();
    loop_.settle();
    // One step for each of the three waits. The longest is below 4 s, so 20 s covers it whatever
    // the jitter.
    for (int i = 0; i < 3; ++i) advance(20s);
    ASSERT_TRUE(out->has_value());
    ASSERT_TRUE(out->value().has_value()) << out->value().error().message();
    EXPECT_EQ(out->value().value(), 7);
    EXPECT_EQ(calls, 5u);
  }
}

// The base doubles from 1 s to 4 s, and a fourth failure gets no delay. A server's wait can
// lengthen the base but not shorten it: 1500 ms on attempt 2 still gives 2 s. The largest 64-bit
// count of milliseconds does not fit in nanoseconds, so it has to be capped before it is
// converted.
TEST(PartRetryDelay, BaseDelaysServerWaitsAndTheCap) {
  struct Case {
    CoreError error;
    std::uint32_t attempt;
    std::optional<std::chrono::nanoseconds> delay;
  };
  const Case cases[] = {
      {CoreError::network("n"), 1, 1s},
      {CoreError::network("n"), 2, 2s},
      {CoreError::network("n"), 3, 4s},
      {CoreError::network("n"), 4, std::nullopt},
      {CoreError::throttled(std::nullopt, "t"), 1, 1s},
      {CoreError::throttled(0, "t"), 1, 1s},
      {CoreError::throttled(1500, "t"), 2, 2s},
      {CoreError::throttled(3500, "t"), 1, 3500ms},
      {CoreError::throttled(2001, "t"), 2, 2001ms},
      {CoreError::throttled(60'000, "t"), 1, 20s},
      {CoreError::throttled(20'000, "t"), 3, 20s},
      {CoreError::throttled(std::numeric_limits<std::uint64_t>::max(), "t"), 1, 20s},
      {CoreError::access_denied("a"), 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(part_retry_delay(c.error, c.attempt), c.delay) << core_error_diagnostic(c.error) << " attempt " << c.attempt;
  }
}

// The jitter is the time since the last whole second, modulo half the delay. For 1 s at
// 999,999,999 ns that leaves 499,999,999 ns on top of 500 ms, so the wait stays below the full
// delay. With a long delay the jitter stays under one second.
TEST(PartRetryWait, HalfPlusWallClockJitterBelowTheHalf) {
  const auto at = [](std::chrono::nanoseconds within) { return async::Clock::WallTime{} + 1'700'000'000s + within; };
  struct Case {
    std::chrono::nanoseconds delay;
    async::Clock::WallTime now;
    std::chrono::nanoseconds wait;
  };
  const Case cases[] = {
      {1s, at(0ns), 500ms},
      {1s, at(999'999'999ns), 500ms + 499'999'999ns},
      {3s, at(700ms), 1500ms + 700ms},  // an odd second gives half a second to the half
      {3500ms, at(300ms), 1750ms + 300ms},
      {20s, at(999ms), 10s + 999ms},
      {1ns, at(123ns), 0ns},  // a half of 0 counts as 1 ns
      {2s, async::Clock::WallTime{} - 5s + 300ms, 1s},  // before the epoch: no jitter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(part_retry_wait(c.delay, c.now), c.wait) << c.delay.count();
  }
}

// The label is the text that the retry log lines carry, so renaming one changes what a log search
// finds.
TEST(TransferStepLabels, OneFixedTextPerRequestSite) {
  const std::pair<TransferStep, const char*> labels[] = {
      {TransferStep::Put, "put"},
      {TransferStep::UploadPart, "upload-part"},
      {TransferStep::CreateMultipart, "create-multipart"},
      {TransferStep::ListParts, "list-parts"},
      {TransferStep::CompleteMultipart, "complete-multipart"},
      {TransferStep::Get, "get"},
      {TransferStep::GetRange, "get-range"},
      {TransferStep::CopyObject, "copy-object"},
      {TransferStep::RelayPut, "relay-put"},
      {TransferStep::CreateMultipartCopy, "create-multipart-copy"},
      {TransferStep::UploadPartCopy, "upload-part-copy"},
      {TransferStep::RelayPart, "relay-part"},
      {TransferStep::VerifyCopy, "verify-copy"},
      {TransferStep::MoveSourceGuard, "move-source-guard"},
      {TransferStep::MoveDeleteSource, "move-delete-source"},
      {TransferStep::MoveDeleteRefusal, "move-delete-refusal"},
      {TransferStep::DeleteBatch, "delete-batch"},
  };
  for (auto [step, label] : labels) EXPECT_EQ(transfer_step_label(step), label);
}

}  // namespace
}  // namespace qv::transfer
