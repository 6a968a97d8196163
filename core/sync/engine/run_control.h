// What job runs and the commands share to keep out of each other's way: the per-job run lock
// and the run-now requests that wake the scheduler.
#pragma once

#include <memory>
#include <string_view>

#include "core/sync/engine/sync_engine.h"

namespace qv::sync {

// The job's asynchronous lock (it guards no data): held by a run for its whole length, by a
// removal around its whole command, and by an edit while it resets a changed target.
std::shared_ptr<async::AsyncMutex> job_run_lock(SyncEngine& engine, std::string_view job_id);

// Leaves the id in the run-now set (once) and wakes a scheduler that waits on the signal.
void request_sync_run_now(SyncEngine& engine, std::string_view job_id);

}  // namespace qv::sync
