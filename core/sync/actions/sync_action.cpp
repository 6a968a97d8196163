/*
 * Hands one planned action to the upload, download or conflict code according to its kind, after
 * deriving from the plan the precondition or direction that call needs; a failure to derive it is
 * returned before the call is made.
 */
#include "core/sync/actions/sync_action.h"

#include "core/sync/actions/action_checks.h"
#include "core/sync/actions/action_conflict.h"
#include "core/sync/actions/action_download.h"
#include "core/sync/actions/action_upload.h"

namespace qv::sync {

// The parameters are taken by value so that they live in the coroutine frame: the awaited calls
// may then borrow them until they finish.
boost::asio::awaitable<std::expected<SyncActionOutcome, CoreError>> run_sync_action(
    SyncAction action, std::string path, std::shared_ptr<const SyncActionContext> context) {
  switch (action.kind) {
    case SyncActionKind::Upload: {
      auto replace = upload_precondition(action);
      if (!replace) co_return std::unexpected(std::move(replace.error()));
      std::string key = action.key;
      co_return co_await sync_upload_file(std::move(*replace), *context, action, std::move(key),
                                          /*conflict_copy=*/false);
    }
    case SyncActionKind::Download: {
      auto replace = download_precondition(action);
      if (!replace) co_return std::unexpected(std::move(replace.error()));
      co_return co_await sync_download_file(std::move(*replace), *context, action, path);
    }
    case SyncActionKind::Conflict: {
      auto direction = conflict_direction(action);
      if (!direction) co_return std::unexpected(std::move(direction.error()));
      // The direction is worked out first, because the action is moved away here.
      co_return co_await settle_conflict(*context, std::move(action), path, *direction);
    }
  }
  co_return std::unexpected(CoreError::internal("Sync planned an action of a kind it does not know."));
}

}  // namespace qv::sync
