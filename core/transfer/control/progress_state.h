// The byte counters of one run: advanced by the engine, read by the progress reporter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace qv::transfer {

struct ProgressState {
  using Clock = std::chrono::steady_clock;

  std::optional<std::uint64_t> bytes_total;
  Clock::time_point started_at = Clock::now();
  // Engines add what they moved and take back what a failed attempt had counted.
  std::atomic<std::uint64_t> bytes_done{0};
  std::uint64_t start_bytes = 0;
  // Written under the queue's lock with the run's closing Progress; no tick is sent after it.
  std::atomic<bool> closed{false};

  struct Window {
    Clock::time_point started_at;
    std::uint64_t bytes = 0;
  };
  std::mutex window_mutex;
  Window window{started_at, 0};

  void add(std::uint64_t n) { bytes_done.fetch_add(n, std::memory_order_relaxed); }
  // Never below zero, so a late take-back after a restart cannot wrap the counter.
  void take_back(std::uint64_t n) {
    std::uint64_t cur = bytes_done.load(std::memory_order_relaxed);
    while (!bytes_done.compare_exchange_weak(cur, cur > n ? cur - n : 0, std::memory_order_relaxed)) {
    }
  }
};

struct ProgressSnapshot {
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
  std::uint64_t bytes_per_sec = 0;
  std::optional<std::uint64_t> eta_secs;

  bool operator==(const ProgressSnapshot&) const = default;
};

}  // namespace qv::transfer

namespace qv::transfer {

// The rate since the start of the run, or over the 5 s window when it has run out (which
// restarts it); the time left from that rate.
ProgressSnapshot progress_snapshot(ProgressState& state, ProgressState::Clock::time_point now);
ProgressSnapshot progress_snapshot(ProgressState& state);

}  // namespace qv::transfer
