/*
 * Answers any sync action with an internal error, returned as the coroutine's result and not
 * thrown.
 */
#include "core/sync/sync_action.h"

namespace qv::sync {

boost::asio::awaitable<std::expected<SyncActionOutcome, CoreError>> run_sync_action(
    SyncAction, std::string, std::shared_ptr<const SyncActionContext>) {
  co_return std::unexpected(CoreError::internal("Sync actions are not available in this build yet."));
}

}  // namespace qv::sync
