/*
 * Queues one download per object of a selection, below a granted folder. The request is checked,
 * the write grant and the client are obtained, and only then is the selection expanded over the
 * network. Rows are made after that last wait, each followed by its task. A key that has no usable
 * local path still gets a row, already failed, so one bad name does not stop the others.
 */
#include "core/transfer/enqueue/enqueue_download.h"

#include "core/transfer/enqueue/download_expand.h"
#include "core/transfer/local/local_path.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_events.h"
#include "core/transfer/queue/transfer_queue.h"
#include "core/transfer/queue/transfer_task.h"
#include "core/validate/request_fields.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

// Returns the first failure, in the order bucket, keys, prefixes. Either list may be empty, as its
// loop then does nothing, but not both.
std::expected<void, CoreError> check_selection(const EnqueueDownloadRequest& request) {
  if (auto ok = validate::validate_bucket_name(request.bucket); !ok) return ok;
  for (const auto& key : request.keys) {
    if (auto ok = validate::validate_object_key(key); !ok) return ok;
  }
  for (const auto& prefix : request.prefixes) {
    if (auto ok = validate::validate_text_field("prefix", prefix); !ok) return ok;
  }
  if (request.keys.empty() && request.prefixes.empty()) {
    return std::unexpected(CoreError::invalid_input("keys", "Choose at least one object or folder to download."));
  }
  return {};
}

// Serves both the normal row and the refused one. In the refused case `file` is the folder itself
// and there is neither a remapped name nor a checksum.
NewTransfer download_row(const EnqueueDownloadRequest& request, const DownloadCandidate& candidate,
                         const std::filesystem::path& folder, std::filesystem::path file,
                         std::optional<std::string> remapped,
                         std::optional<std::pair<std::string, ChecksumKind>> checksum) {
  NewTransfer t;
  t.direction = TransferDirection::Download;
  t.account_context_id = request.account_context_id;
  t.bucket = request.bucket;
  t.key = candidate.key;
  // Copied here because the next lines move `file` into the target; swapping the two would leave
  // the row with a moved-from path.
  t.local_path = file;
  t.remapped_local_name = std::move(remapped);
  t.target = DownloadTarget{folder, std::move(file), candidate.etag, std::move(checksum), candidate.size};
  t.size = candidate.size;
  t.on_conflict = request.on_conflict;
  t.overwrite_confirmed = request.overwrite_confirmed;
  return t;
}

}  // namespace

asio::awaitable<std::expected<std::vector<TransferView>, CoreError>> enqueue_download(
    std::shared_ptr<TransferContext> context, EnqueueDownloadRequest request, asio::any_io_executor runtime,
    std::uint32_t max_listing_pages) {
  if (auto ok = check_overwrite_confirmed(request.on_conflict, request.overwrite_confirmed); !ok)
    co_return std::unexpected(std::move(ok.error()));
  if (auto ok = check_selection(request); !ok) co_return std::unexpected(std::move(ok.error()));
  auto grant = resolve_grant(*context->grants, request.destination, GrantAccess::Write);
  if (!grant) co_return std::unexpected(std::move(grant.error()));
  auto client =
      context->clients->s3_client_for_bucket(request.account_context_id, request.bucket, s3::ClientKind::Transfer);
  if (!client) co_return std::unexpected(std::move(client.error()));

  // The queue's cap limits the number of objects, so an oversized listing is refused before a row
  // exists.
  auto expand_op = expand_download_selection(*client, request.bucket, request.keys, request.prefixes,
                                             DownloadExpandLimits{context->enqueue_cap, max_listing_pages});
  auto candidates = co_await std::move(expand_op);
  if (!candidates) co_return std::unexpected(std::move(candidates.error()));
  // Each chosen key yields a candidate or an error, so an empty result means only prefixes were
  // chosen and they held no files, for example just folder markers. The error names the first
  // prefix even if there were several.
  if (candidates->empty()) {
    co_return std::unexpected(
        CoreError::no_such_key(request.bucket, request.prefixes.empty() ? std::string() : request.prefixes.front(),
                               "There is nothing to download there."));
  }

  // From here on nothing waits: every row of the selection is made in one go.
  const std::filesystem::path& folder = grant->path;
  std::vector<TransferView> views;
  views.reserve(candidates->size());
  for (const DownloadCandidate& candidate : *candidates) {
    auto local = local_path_for_key(folder, candidate.key);
    if (!local) {
      // The row shows the refusal; it names the folder itself, so no task is started for it.
      TransferView view = insert_transfer(*context, download_row(request, candidate, folder, folder, {}, {}));
      // The state is set after the insert, so the view returned by the insert is out of date. It
      // is read again to show the caller the failure, with the older view as fallback if the row
      // can't be found.
      set_transfer_state(*context->queue, view.transfer_id, TransferState::Failed, local.error());
      views.push_back(transfer_view(*context->queue, view.transfer_id).value_or(std::move(view)));
      continue;
    }
    // Kept as a separate copy because download_row takes its own, and the event below still needs
    // the name.
    std::optional<std::string> remapped = local->remapped_name;
    TransferView view = insert_transfer(
        *context, download_row(request, candidate, folder, local->path, remapped, candidate.expected_checksum));
    if (remapped) {
      // Sent after the insert, so the id in the event belongs to a row that exists, and before the
      // task starts.
      broadcast_transfer_event(*context->queue, TransferKeyRemapped{view.transfer_id, candidate.key, *remapped});
    }
    spawn_transfer_task(context, view.transfer_id, *client, runtime);
    views.push_back(std::move(view));
  }
  co_return views;
}

}  // namespace qv::transfer
