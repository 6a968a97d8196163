// Rate and time left of a run, with the instant of each snapshot given.
#include <gtest/gtest.h>

#include <limits>

#include "core/transfer/control/progress_state.h"

namespace qv::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressState::Clock;

TEST(ProgressSnapshot, RateAndTimeLeft) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> total;
    std::uint64_t done;
    Clock::duration at;
    std::uint64_t per_sec;
    std::optional<std::uint64_t> eta;
  } cases[] = {
      {"first millisecond", 100, 0, 0ms, 0, std::nullopt},
      {"first millisecond with bytes", 100, 50, 1ms, 0, std::nullopt},
      {"all done at once", 100, 100, 0ms, 0, 0},
      {"more than planned", 100, 150, 2s, 75, 0},
      {"unknown size", std::nullopt, 50, 2s, 25, std::nullopt},
      {"two seconds in", 1000, 500, 2s, 250, 2},
      {"eta rounds up", 1000, 310, 3s, 103, 7},
      {"just past a millisecond", 10, 1, 2ms, 500, 1},
  };
  for (const auto& c : cases) {
    ProgressState state;
    const auto start = Clock::now();
    state.started_at = start;
    state.window = {start, 0};
    state.bytes_total = c.total;
    state.bytes_done = c.done;
    const auto snap = progress_snapshot(state, start + c.at);
    EXPECT_EQ(snap.bytes_done, c.done) << c.name;
    EXPECT_EQ(snap.bytes_total, c.total) << c.name;
    EXPECT_EQ(snap.bytes_per_sec, c.per_sec) << c.name;
    EXPECT_EQ(snap.eta_secs, c.eta) << c.name;
  }
}

TEST(ProgressSnapshot, WindowOfFiveSecondsRestarts) {
  ProgressState state;
  const auto start = Clock::now();
  state.started_at = start;
  state.window = {start, 0};
  state.bytes_total = 1u << 30;
  state.bytes_done = 400;
  // 4.9 s: still the average since the start; the window stays.
  EXPECT_EQ(progress_snapshot(state, start + 4900ms).bytes_per_sec, 81);
  EXPECT_EQ(state.window.bytes, 0u);
  // 5 s: the rate over the window, which restarts at this tick.
  state.bytes_done = 1000;
  EXPECT_EQ(progress_snapshot(state, start + 5s).bytes_per_sec, 200);
  EXPECT_EQ(state.window.bytes, 1000u);
  EXPECT_EQ(state.window.started_at, start + 5s);
  // 1 s after the restart the window is young again: back to the average since the start.
  state.bytes_done = 1600;
  EXPECT_EQ(progress_snapshot(state, start + 6s).bytes_per_sec, 266);
  // 5 s after the restart: the window's own rate.
  state.bytes_done = 6000;
  EXPECT_EQ(progress_snapshot(state, start + 10s).bytes_per_sec, 1000);
}

TEST(ProgressSnapshot, ClockBeforeTheStartAndHugeRates) {
  ProgressState state;
  const auto start = Clock::now();
  state.started_at = start;
  state.window = {start, 0};
  state.bytes_total = std::numeric_limits<std::uint64_t>::max();
  state.bytes_done = 10;
  EXPECT_EQ(progress_snapshot(state, start - 1s).bytes_per_sec, 0u);
  state.bytes_done = std::numeric_limits<std::uint64_t>::max() - 1;
  const auto snap = progress_snapshot(state, start + 2ms);
  EXPECT_EQ(snap.bytes_per_sec, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(snap.eta_secs, 1u);
}

}  // namespace
}  // namespace qv::transfer
