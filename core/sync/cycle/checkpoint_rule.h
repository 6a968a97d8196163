// When a cycle saves its baseline between actions. Every save rewrites the whole file, so a
// fixed count of changes would make a cycle's writes grow with the square of its changes. The
// count grows with the baseline instead, and so does the interval, which keeps both the bytes a
// cycle writes and the work a crash loses (files to check again) in proportion to its changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qv::sync {

// At least this many changes, or a quarter of the baseline's entries, whichever is larger.
inline constexpr std::uint64_t kCheckpointChanges = 50;
inline constexpr std::uint64_t kCheckpointShareDivisor = 4;
// Fewer changes wait this long, or longer for a large baseline: 50 s at 100,000 entries.
inline constexpr std::chrono::seconds kCheckpointInterval{5};
inline constexpr std::chrono::microseconds kCheckpointIntervalPerEntry{500};

// The changes that are saved without waiting, for a baseline of `entries`.
std::uint64_t checkpoint_changes(std::size_t entries);
std::chrono::microseconds checkpoint_interval(std::size_t entries);

// After an applied result: whether `changes` unsaved changes to a baseline of `entries`, the
// last save `since_saved` ago, are due to be written now.
bool checkpoint_due(std::uint64_t changes, std::size_t entries, std::chrono::nanoseconds since_saved);

}  // namespace qv::sync
