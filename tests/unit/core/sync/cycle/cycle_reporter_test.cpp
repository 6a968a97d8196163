/*
 * Runs a CycleReporter through timed progress calls and checks which of them reach the engine's
 * subscriber. Each case builds its own manual clock, engine and recorder, so no throttle state
 * passes from one to the next. Time moves only when a step advances the clock, and the statuses
 * are read back after the last step.
 */
#include <gtest/gtest.h>

#include "base/async/manual_clock.h"
#include "core/sync/cycle/cycle_reporter.h"
#include "tests/unit/core/sync/scheduler/scheduler_test_support.h"

namespace qv::sync {
namespace {

using namespace std::chrono_literals;

TEST(CycleReporterThrottle, AChangeOfStateIsSentAtOnceAndTheSameStateAtMostEvery200Ms) {
  struct Step {
    std::chrono::milliseconds after;  // since the previous call
    std::uint32_t in_flight;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::uint32_t> sent;  // in_flight of each status sent
  };
  // In the third case the calls fall at 0, 50 and 200 ms. The 5 is dropped, and the 6 goes out
  // exactly 200 ms after the 3 was sent though only 150 ms after the previous call: the limit
  // counts from the last status sent.
  const std::vector<Case> cases = {
      {"Scanning then Transferring", {{0ms, 0}, {50ms, 3}}, {0, 3}},
      {"Transferring twice", {{0ms, 3}, {50ms, 5}}, {3}},
      {"Transferring after 200 ms", {{0ms, 3}, {50ms, 5}, {150ms, 6}}, {3, 6}},
      {"back to Scanning", {{0ms, 3}, {10ms, 0}, {10ms, 2}}, {3, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<async::ManualClock>();
    auto engine = std::make_shared<SyncEngine>(nullptr, nullptr, "/nowhere", nullptr);
    auto recorder = std::make_shared<testing::EventRecorder>();
    engine->sync_subscribe(recorder);
    CycleReporter reporter("j", engine, clock, 4, 1700000000000, 1690000000000);
    for (const Step& step : c.steps) {
      clock->advance(step.after);
      reporter.report_cycle_progress(7, step.in_flight);
    }
    const auto statuses = recorder->statuses("j");
    std::vector<std::uint32_t> sent;
    for (const SyncJobStatus& s : statuses) {
      sent.push_back(s.in_flight);
      EXPECT_EQ(s.state, s.in_flight ? SyncJobState::Transferring : SyncJobState::Scanning);
      EXPECT_EQ(s.pending, 7u);
      EXPECT_EQ(s.conflicts, 4u);
      // The run's start and last success stay on show during the cycle.
      EXPECT_EQ(s.last_run_started_at, 1700000000000);
      EXPECT_EQ(s.last_success_at, 1690000000000);
      EXPECT_FALSE(s.last_run_finished_at);
      EXPECT_FALSE(s.next_run_at);
      EXPECT_FALSE(s.last_error);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

}  // namespace
}  // namespace qv::sync
