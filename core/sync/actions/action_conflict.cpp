/*
 * Settles a conflict in order of cost: compare the two sides, look for a copy that an earlier run
 * left, and only then transfer anything. Equal sides end in a plain record. Otherwise an upload
 * job puts the local version beside the object, while the other directions bring the object down
 * beside the local file, and a two-way job then sends that copy up as well. Each path builds the
 * baseline entry that goes with what it did, and the local content read at the start serves the
 * comparison, the search for an upload job's earlier copy and the record.
 */
#include "core/sync/actions/action_conflict.h"

#include "core/log/log.h"
#include "core/sync/actions/action_content_check.h"
#include "core/sync/actions/action_download.h"
#include "core/sync/actions/action_upload.h"
#include "core/sync/actions/conflict_copy_names.h"
#include "core/sync/actions/conflict_copy_reuse.h"
#include "core/sync/actions/local_content.h"
#include "core/sync/actions/sync_file_stat.h"
#include "core/sync/scan/sync_names.h"
#include "core/transfer/enqueue/upload_walk_key.h"

namespace qv::sync {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kCycleTarget = "quorvane_core::sync::cycle";

// Needs both sides, and is reached only once they were found equal: the entry joins the file's
// present size, time and hash with the listed object's ETag and size, and nothing is transferred.
outcomes::Recorded recorded(const SyncActionContext& context, const SyncAction& action, const LocalContent& content) {
  BaselineEntry entry;
  if (action.baseline) entry.extra = action.baseline->extra;
  entry.local_size = action.local->size();
  entry.local_mtime_nanos = action.local->modified_nanos();
  entry.local_hash = content.sha256;
  entry.remote_etag = action.remote->etag;
  entry.remote_size = action.remote->size;
  entry.synced_at = context.cycle_started_at_ms;
  return outcomes::Recorded{std::move(entry)};
}

// Upload job: the local version goes up beside the object, which stays as it is. Only the first
// name is tried; a taken one fails the create condition and a later cycle has a later stamp.
asio::awaitable<std::expected<SyncActionOutcome, CoreError>> upload_local_copy(const SyncActionContext& context,
                                                                               const SyncAction& action) {
  RemoteConflictNames names = remote_conflict_names(action.key, context.cycle_started_at_ms);
  auto copy_key = next_remote_conflict_key(names);
  if (!copy_key) co_return std::unexpected(no_free_conflict_name_error(action.key));
  // The copy must land on a free key, so the upload carries the condition that nothing is
  // replaced, whatever the action's flag says.
  const transfer::ReplaceNothing create_only;
  auto sent = co_await sync_upload_file(create_only, context, action, *copy_key, /*conflict_copy=*/true);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto* done = std::get_if<outcomes::Transferred>(&*sent);
  // Any outcome other than a finished transfer is passed on as it is, since no copy can then be
  // claimed.
  if (done == nullptr) co_return std::move(*sent);
  // Nothing was written at the job's key: the path kept both versions, the copy lies at its key.
  const std::string key_prefix = sync_key_prefix(context.prefix);
  std::string below = *copy_key;
  // The outcome names the copy relative to the job's prefix: with a key prefix of "docs/",
  // "docs/x/a.txt" becomes "x/a.txt". A key that does not start with the prefix stays whole.
  if (below.starts_with(key_prefix)) below.erase(0, key_prefix.size());
  co_return outcomes::KeptBoth{std::move(done->entry), std::move(below), done->bytes, std::nullopt};
}

// Upload job: a copy an earlier run sent up already holds the local version.
outcomes::KeptBoth reused_remote_copy(const SyncActionContext& context, const SyncAction& action,
                                      const LocalContent& content, std::string copy_key) {
  BaselineEntry entry;
  // The remote fields keep the baseline's version, not the object just listed, because this job
  // left the object's change unsettled. The local fields below describe the present file, whose
  // bytes the copy holds. Without a baseline the remote fields stay at their defaults.
  if (action.baseline) {
    entry.extra = action.baseline->extra;
    entry.remote_etag = action.baseline->remote_etag;
    entry.remote_size = action.baseline->remote_size;
  }
  entry.local_size = action.local->size();
  entry.local_mtime_nanos = action.local->modified_nanos();
  entry.local_hash = content.sha256;
  entry.synced_at = context.cycle_started_at_ms;
  const std::string key_prefix = sync_key_prefix(context.prefix);
  if (copy_key.starts_with(key_prefix)) copy_key.erase(0, key_prefix.size());
  // Zero bytes, as this run sent nothing.
  return outcomes::KeptBoth{std::move(entry), std::move(copy_key), 0, std::nullopt};
}

// TwoWay job: the downloaded copy goes up under its own key, so both sides hold it. None when
// the copy is gone already.
asio::awaitable<std::expected<std::optional<outcomes::ConflictCopy>, CoreError>> upload_remote_copy(
    const SyncActionContext& context, const std::filesystem::path& copy) {
  auto seen = co_await stat_sync_file(copy);
  if (!seen) co_return std::unexpected(std::move(seen.error()));
  // A vanished copy is no failure: the caller stores the empty value and the outcome simply
  // carries no second entry.
  if (!*seen) co_return std::nullopt;
  std::string relative = conflict_copy_path_for_log(context.folder, copy);
  auto key = transfer::file_name_to_key(context.prefix, relative);
  if (!key) co_return std::unexpected(std::move(key.error()));
  auto content = co_await read_local_content(copy);
  if (!content) co_return std::unexpected(std::move(content.error()));
  transfer::SyncUploadRequest request;
  request.client = context.client;
  request.bucket = context.bucket;
  request.key = *key;
  request.local_path = copy;
  request.size = (*seen)->size;
  // The upload gets the same stat that fills the entry below, so the recorded size and time are
  // those of the file the upload was asked to send.
  request.walked = **seen;
  auto sent = co_await transfer::run_sync_upload(context.transfers, std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  BaselineEntry entry;
  entry.local_size = (*seen)->size;
  entry.local_mtime_nanos = (*seen)->modified_nanos;
  entry.local_hash = std::move(content->sha256);
  entry.remote_etag = std::move(sent->etag);
  // The object was made from this file, so the file's size serves for both sides.
  entry.remote_size = (*seen)->size;
  entry.synced_at = context.cycle_started_at_ms;
  co_return outcomes::ConflictCopy{std::move(relative), std::move(entry)};
}

}  // namespace

asio::awaitable<std::expected<SyncActionOutcome, CoreError>> settle_conflict(const SyncActionContext& context,
                                                                             SyncAction action, std::string_view path,
                                                                             SyncDirection direction) {
  // Content already read for this action is reused, which spares a second pass over the file. The
  // action is taken by value, so filling it in here does not reach the caller's plan.
  if (!action.content) {
    auto read = co_await read_local_content(action.local->path);
    if (!read) co_return std::unexpected(std::move(read.error()));
    action.content = std::move(*read);
  }
  auto same = co_await conflict_sides_match(context, action, *action.content);
  // A comparison that failed proves neither equality nor difference, so the action ends here
  // before any copy is made.
  if (!same) co_return std::unexpected(std::move(same.error()));
  if (*same) co_return recorded(context, action, *action.content);

  if (direction == SyncDirection::Upload) {
    auto earlier = co_await remote_copy_holding_file(context, action, *action.content);
    if (!earlier) co_return std::unexpected(std::move(earlier.error()));
    // Without this, each cycle that meets the same unsettled conflict would send up another copy
    // of the same bytes under a new stamp.
    if (*earlier) co_return reused_remote_copy(context, action, *action.content, **earlier);
    co_return co_await upload_local_copy(context, action);
  }

  // From here on the direction is not Upload, and the copy belongs on the local side.
  auto local_path = local_path_for_sync_key(context.folder, path);
  if (!local_path) co_return std::unexpected(std::move(local_path.error()));
  auto earlier = co_await local_copy_holding_object(context, *action.remote, *local_path);
  if (!earlier) co_return std::unexpected(std::move(earlier.error()));
  // The copy's own path is synced as any new file, by this cycle or the next.
  if (*earlier) co_return kept_both(context, action, **earlier, 0);

  std::filesystem::path copy;
  // On success `copy` holds the path of the downloaded file; on failure it stays empty and is not
  // used.
  auto kept = co_await download_conflict_copy(context, action, path, copy);
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  if (direction == SyncDirection::TwoWay) {
    auto uploaded = co_await upload_remote_copy(context, copy);
    // The download already kept both versions, so a failed upload is only logged. Returning the
    // error would drop the entry for work that is done.
    if (!uploaded) {
      QV_WARN(kCycleTarget, "a sync conflict copy was kept locally but could not be uploaded",
              log::display("kind", std::string(core_error_kind_name(uploaded.error().kind()))));
    } else {
      // The outcome now carries two entries: its own for the job's path and this one for the
      // copy's path.
      kept->copy = std::move(*uploaded);
    }
  }
  co_return std::move(*kept);
}

}  // namespace qv::sync
