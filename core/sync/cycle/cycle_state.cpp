/*
 * Gives the cycle's state its logging and failure steps. Entries pass through write_log, directly
 * or after write_once has found their pair new, and failures are handed to record_sync_failure
 * with a context built for that one call.
 */
#include "core/sync/cycle/cycle_state.h"

#include "base/numeric/saturating.h"
#include "core/sync/engine/reporting.h"

namespace qv::sync {

void CycleState::write_log(SyncLogEntry entry) {
  // Overwrites any time or level the caller set.
  entry.at = clock.unix_now_ms();
  entry.level = level_of(entry.kind);
  (void)log_and_publish(*log, engine, std::move(entry));
}

void CycleState::write_once(SyncLogEntry entry) {
  // Entries without a path share the empty string, so one of each kind is written.
  auto [it, fresh] = reported.emplace(entry.kind, entry.path.value_or(std::string()));
  if (fresh) write_log(std::move(entry));
}

SyncFailureContext CycleState::failure_context() {
  const async::Clock* wall = &clock;
  return SyncFailureContext{retry, started_at_ms, counts, clean, *log, engine, [wall] { return wall->unix_now_ms(); }};
}

void CycleState::fail_path(std::string path, CoreError error) {
  SyncFailureContext failure = failure_context();
  record_sync_failure(failure, std::move(path), std::move(error));
}

void add_count(std::uint32_t& count, std::uint32_t n) { count = numeric::saturating_add(count, n); }
void add_bytes(std::uint64_t& bytes, std::uint64_t n) { bytes = numeric::saturating_add(bytes, n); }

}  // namespace qv::sync
