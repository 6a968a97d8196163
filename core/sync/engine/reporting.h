// How statuses and log entries reach the sync channel's listeners.
#pragma once

#include "core/sync/engine/sync_engine.h"
#include "core/sync/engine/sync_log_writer.h"
#include "core/sync/jobs/status_types.h"
#include "core/sync/jobs/sync_event.h"

namespace qv::sync {

// Stores the status unless it equals the stored one in every field; when it changed, sends
// StatusChanged after the status map is released.
void publish_job_status(SyncEngine& engine, const SyncJobStatus& status);

// Every listener in order, with the list locked, each with its own copy.
void broadcast_sync_event(SyncEngine& engine, const SyncEvent& event);

// Sends LogAppended for an entry already numbered by the log.
void publish_log_entry(SyncEngine& engine, const SyncLogEntry& entry);

// Queues the entry on the job's log (which numbers it) and sends it as LogAppended; a failed
// write is only logged by the log writer. Answers the numbered entry.
SyncLogEntry log_and_publish(SyncLogWriter& log, SyncEngine& engine, SyncLogEntry entry);

}  // namespace qv::sync
