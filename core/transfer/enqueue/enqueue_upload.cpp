/*
 * Queues one upload per file found behind the picked grants. The request is checked and a client
 * obtained before the disk is touched; then the walk gathers all candidates, and its error ends
 * the command with no row made. After that wait the loop runs without suspending, inserting a row
 * and starting its task for each candidate in the order gathered.
 */
#include "core/transfer/enqueue/enqueue_upload.h"

#include "core/transfer/enqueue/upload_walk.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_queue.h"
#include "core/transfer/queue/transfer_task.h"
#include "core/validate/request_fields.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

// The overwrite confirmation comes first, so a request with several problems reports that one.
std::expected<void, CoreError> check_request(const EnqueueUploadRequest& request) {
  if (auto ok = check_overwrite_confirmed(request.on_conflict, request.overwrite_confirmed); !ok) return ok;
  if (auto ok = validate::validate_bucket_name(request.bucket); !ok) return ok;
  if (auto ok = validate::validate_text_field("prefix", request.key_prefix); !ok) return ok;
  if (request.sources.empty()) {
    return std::unexpected(CoreError::invalid_input("sources", "Choose at least one file or folder to upload."));
  }
  return {};
}

}  // namespace

asio::awaitable<std::expected<std::vector<TransferView>, CoreError>> enqueue_upload(
    std::shared_ptr<TransferContext> context, EnqueueUploadRequest request, asio::any_io_executor runtime) {
  if (auto ok = check_request(request); !ok) co_return std::unexpected(std::move(ok.error()));
  auto client =
      context->clients->s3_client_for_bucket(request.account_context_id, request.bucket, s3::ClientKind::Transfer);
  if (!client) co_return std::unexpected(std::move(client.error()));

  // The grant table is passed by reference across the wait; the shared `context` held by this
  // coroutine keeps its owner alive meanwhile. Both limits come from the context.
  auto gather_op = gather_upload_candidates(*context->grants, request.sources, request.key_prefix,
                                            UploadWalkLimits{context->enqueue_cap, context->walk_depth});
  auto candidates = co_await std::move(gather_op);
  if (!candidates) co_return std::unexpected(std::move(candidates.error()));

  std::vector<TransferView> views;
  views.reserve(candidates->size());
  for (UploadCandidate& candidate : *candidates) {
    NewTransfer t;
    t.direction = TransferDirection::Upload;
    t.account_context_id = request.account_context_id;
    t.bucket = request.bucket;
    t.key = std::move(candidate.key);
    // Copied before the next line moves the same path into the target.
    t.local_path = candidate.local_path;
    t.target = UploadTarget{std::move(candidate.local_path), candidate.size, std::move(candidate.planned)};
    t.size = candidate.size;
    t.on_conflict = request.on_conflict;
    t.overwrite_confirmed = request.overwrite_confirmed;
    TransferView view = insert_transfer(*context, std::move(t));
    // Needs the id of the inserted row, and must run before the view is moved into the list.
    spawn_transfer_task(context, view.transfer_id, *client, runtime);
    views.push_back(std::move(view));
  }
  co_return views;
}

}  // namespace qv::transfer
