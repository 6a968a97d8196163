/*
 * Decides whether unsaved baseline changes are due for writing, by a count and a wait that both
 * have a floor and grow with the entries.
 */
#include "core/sync/cycle/checkpoint_rule.h"

#include <algorithm>

namespace qv::sync {

std::uint64_t checkpoint_changes(std::size_t entries) {
  return std::max<std::uint64_t>(kCheckpointChanges, entries / kCheckpointShareDivisor);
}

std::chrono::microseconds checkpoint_interval(std::size_t entries) {
  return std::max<std::chrono::microseconds>(kCheckpointInterval,
                                             kCheckpointIntervalPerEntry * static_cast<std::int64_t>(entries));
}

// With 1,000 entries, 250 changes or 5 s suffice.
bool checkpoint_due(std::uint64_t changes, std::size_t entries, std::chrono::nanoseconds since_saved) {
  if (changes == 0) return false;
  return changes >= checkpoint_changes(entries) || since_saved >= checkpoint_interval(entries);
}

}  // namespace qv::sync
