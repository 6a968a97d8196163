// The core's sync job commands: list, create, edit, remove, run now, log pages, subscribe.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <vector>

#include "core/errors/core_error.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/jobs/job_requests.h"
#include "core/sync/jobs/status_types.h"
#include "core/sync/jobs/sync_json.h"

namespace qv {

class Core;

// Answers directly, not as an awaitable, so the caller has the views without suspending.
std::vector<sync::SyncJobView> sync_jobs_list(Core& core);
// The request is passed by value so that a coroutine can own it across suspensions; `core` is only
// a reference and must outlive the awaitable.
boost::asio::awaitable<std::expected<sync::SyncJobView, CoreError>> sync_jobs_create(
    Core& core, sync::CreateSyncJobRequest request);
boost::asio::awaitable<std::expected<sync::SyncJobView, CoreError>> sync_jobs_update(
    Core& core, sync::UpdateSyncJobRequest request);
boost::asio::awaitable<std::expected<void, CoreError>> sync_jobs_remove(Core& core, sync::SyncJobRef request);
// Not an awaitable, so the referenced request is passed for a plain call.
std::expected<void, CoreError> sync_jobs_run_now(Core& core, const sync::SyncJobRef& request);
boost::asio::awaitable<std::expected<std::vector<sync::SyncLogEntry>, CoreError>> sync_log_get(
    Core& core, sync::GetSyncLogRequest request);
// Shared ownership lets the listener be held beyond this call.
std::vector<sync::SyncJobStatus> sync_subscribe(Core& core, std::shared_ptr<sync::SyncListener> listener);

}  // namespace qv
