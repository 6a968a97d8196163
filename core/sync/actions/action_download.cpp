/*
 * Brings an object down either onto the job's path or beside it as a conflict copy, and builds the
 * baseline entry for the result. Both routes resolve the local path, check that an archived object
 * can be read and pick a free conflict name before the transfer starts. A plain download can still
 * end as a conflict copy when the destination is not as planned, so it shares kept_both with the
 * route that asks for a copy outright. A file placed at the job's path is read back for its digest
 * before it is recorded.
 */
#include "core/sync/actions/action_download.h"

#include "core/sync/actions/archived_object.h"
#include "core/sync/actions/conflict_copy_names.h"
#include "core/sync/actions/local_content.h"
#include "core/sync/scan/sync_names.h"
#include "core/transfer/upload/source_snapshot.h"

namespace qv::sync {
namespace {

namespace asio = boost::asio;

// Key, ETag and size all come from the same listed entry, so the request describes the one version
// that the plan saw. The destination is passed apart, since it may be the job's path or a conflict
// name.
transfer::SyncDownloadRequest download_request(transfer::SyncReplace replace, const SyncActionContext& context,
                                               const RemoteEntry& remote, std::filesystem::path local_path) {
  transfer::SyncDownloadRequest request;
  request.replaces = std::move(replace);
  request.client = context.client;
  request.bucket = context.bucket;
  request.key = remote.key;
  request.folder = context.folder;
  request.local_path = std::move(local_path);
  request.expected_etag = remote.etag;
  request.size = remote.size;
  request.folder_identity = context.root;
  return request;
}

}  // namespace

// Both versions were kept: the file at the job's path is recorded as the baseline knew it, so
// the next cycle sees the user's edit there.
outcomes::KeptBoth kept_both(const SyncActionContext& context, const SyncAction& action,
                             const std::filesystem::path& copy, std::uint64_t bytes) {
  BaselineEntry entry;
  // Without a baseline the local fields stay at their defaults: the file at the job's path is not
  // recorded as synced, though the object's side is.
  if (action.baseline) {
    entry.extra = action.baseline->extra;
    entry.local_size = action.baseline->local_size;
    entry.local_mtime_nanos = action.baseline->local_mtime_nanos;
    entry.local_hash = action.baseline->local_hash;
  }
  // The object's present version is recorded, because its bytes now lie in the copy. Keeping the
  // baseline's ETag here would make the same object look changed again.
  entry.remote_etag = action.remote->etag;
  entry.remote_size = action.remote->size;
  entry.synced_at = context.cycle_started_at_ms;
  return outcomes::KeptBoth{std::move(entry), conflict_copy_path_for_log(context.folder, copy), bytes, std::nullopt};
}

asio::awaitable<std::expected<SyncActionOutcome, CoreError>> sync_download_file(transfer::SyncReplace replace,
                                                                                const SyncActionContext& context,
                                                                                const SyncAction& action,
                                                                                std::string_view path) {
  auto local_path = local_path_for_sync_key(context.folder, path);
  if (!local_path) co_return std::unexpected(std::move(local_path.error()));
  // Checked before a name is chosen or a transfer asked for, so an object that cannot be read yet
  // leaves the folder untouched.
  auto readable = co_await check_archived_object_readable(context, *action.remote);
  if (!readable) co_return std::unexpected(std::move(readable.error()));
  // Chosen for every download: the engine needs it the moment the destination is not as planned.
  auto conflict = co_await free_local_conflict_path(*local_path, ConflictSide::Remote, context.cycle_started_at_ms);
  if (!conflict) co_return std::unexpected(std::move(conflict.error()));

  auto request = download_request(std::move(replace), context, *action.remote, *local_path);
  // The engine gets only the file name, while kept_both below reports the full path from the same
  // value, so the two must stay in step.
  request.conflict_copy_name = conflict->filename().native();
  auto got = co_await transfer::run_sync_download(context.transfers, std::move(request));
  if (!got) co_return std::unexpected(std::move(got.error()));
  // The file at the job's path was not replaced in this case, so it must not be read back and
  // recorded as the download.
  if (got->kept_as_conflict_copy) co_return kept_both(context, action, *conflict, got->size);

  // The digest is taken from the file on disk, between two looks at its size and time, which lets
  // placed_file_entry tell whether it changed during the read.
  auto read = co_await read_content_between_looks(*local_path);
  if (!read) co_return std::unexpected(std::move(read.error()));
  // With no first look there is no size or time to record, so the action fails even though the
  // transfer itself succeeded.
  if (!read->before) co_return std::unexpected(CoreError::internal("The downloaded file could not be read back."));
  co_return outcomes::Transferred{
      placed_file_entry(context, action, *read->before, std::move(read->content.sha256), read->after), got->size,
      SyncLogKind::Downloaded};
}

BaselineEntry placed_file_entry(const SyncActionContext& context, const SyncAction& action,
                                const transfer::SourceSnapshot& placed, std::string sha256,
                                const std::optional<transfer::SourceSnapshot>& after_read) {
  BaselineEntry entry;
  if (action.baseline) entry.extra = action.baseline->extra;
  // Size and time come from the look before the read, and are recorded whether or not the digest
  // is kept.
  entry.local_size = placed.size;
  entry.local_mtime_nanos = placed.modified_nanos;
  // A file edited while it was read back would record the edit's digest beside the download's
  // size and time, and the next cycle would take the edit for synced. Without a digest it reads
  // as changed and goes up.
  if (after_read && transfer::same_source(placed, *after_read)) entry.local_hash = std::move(sha256);
  entry.remote_etag = action.remote->etag;
  entry.remote_size = action.remote->size;
  entry.synced_at = context.cycle_started_at_ms;
  return entry;
}

asio::awaitable<std::expected<outcomes::KeptBoth, CoreError>> download_conflict_copy(const SyncActionContext& context,
                                                                                     const SyncAction& action,
                                                                                     std::string_view path,
                                                                                     std::filesystem::path& copy_path) {
  auto local_path = local_path_for_sync_key(context.folder, path);
  if (!local_path) co_return std::unexpected(std::move(local_path.error()));
  auto readable = co_await check_archived_object_readable(context, *action.remote);
  if (!readable) co_return std::unexpected(std::move(readable.error()));
  auto copy = co_await free_local_conflict_path(*local_path, ConflictSide::Remote, context.cycle_started_at_ms);
  if (!copy) co_return std::unexpected(std::move(copy.error()));
  // The destination is the free conflict name itself, so there is no version to replace and no
  // second conflict name to hand over.
  auto request = download_request(transfer::ReplaceNothing{}, context, *action.remote, *copy);
  auto got = co_await transfer::run_sync_download(context.transfers, std::move(request));
  if (!got) co_return std::unexpected(std::move(got.error()));
  // Set only once the download has succeeded, so a caller may use the path only when the answer
  // holds a value.
  copy_path = *copy;
  // The action's own path keeps its baseline record, and the copy is named in the outcome with the
  // bytes that were fetched.
  co_return kept_both(context, action, *copy, got->size);
}

}  // namespace qv::sync
