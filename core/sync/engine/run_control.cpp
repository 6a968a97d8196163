#include "core/sync/engine/run_control.h"

#include "base/async/notify.h"
#include "core/log/log.h"

namespace qv::sync {

std::shared_ptr<async::AsyncMutex> job_run_lock(SyncEngine& engine, std::string_view job_id) {
  return engine.run_lock(job_id);
}

void request_sync_run_now(SyncEngine& engine, std::string_view job_id) {
  engine.add_run_now(job_id);
  // After the set's mutex is released, so the woken scheduler never waits for it.
  engine.wake_signal().notify_waiters();
  QV_DEBUG("quorvane_core::sync", "a sync job was asked to run now", log::field("job_id", job_id));
}

}  // namespace qv::sync
