/*
 * Passes statuses, events and log entries on to the engine's listeners, skipping a status that the
 * engine's store does not report as changed.
 */
#include "core/sync/engine/reporting.h"

namespace qv::sync {

void publish_job_status(SyncEngine& engine, const SyncJobStatus& status) {
  if (!engine.store_status(status)) return;
  engine.broadcast(StatusChanged{status.job_id, status});
}

void broadcast_sync_event(SyncEngine& engine, const SyncEvent& event) { engine.broadcast(event); }

void publish_log_entry(SyncEngine& engine, const SyncLogEntry& entry) {
  engine.broadcast(LogAppended{entry.job_id, entry});
}

SyncLogEntry log_and_publish(SyncLogWriter& log, SyncEngine& engine, SyncLogEntry entry) {
  // Appending comes first because it numbers the entry; listeners and the caller then get that
  // same numbered entry.
  SyncLogEntry numbered = log.append(std::move(entry));
  publish_log_entry(engine, numbered);
  return numbered;
}

}  // namespace qv::sync
