#include "core/sync/actions/action_upload.h"

#include "core/sync/actions/local_content.h"
#include "core/sync/actions/sync_file_stat.h"
#include "core/transfer/checksums/etag_md5.h"
#include "core/transfer/upload/source_snapshot.h"
#include "core/transfer/upload/upload_steps.h"

namespace qv::sync {
namespace {

namespace asio = boost::asio;
using outcomes::SendAgain;
using outcomes::WrittenVersion;

}  // namespace

asio::awaitable<std::expected<SyncActionOutcome, CoreError>> sync_upload_file(transfer::SyncReplace replace,
                                                                              const SyncActionContext& context,
                                                                              const SyncAction& action, std::string key,
                                                                              bool conflict_copy) {
  const LocalEntry& local = *action.local;
  // Anything but the file the walk saw is planned afresh by the next cycle. Unless planning
  // read the content already, it is read in the same look, from the file the look found.
  std::optional<transfer::SourceSnapshot> before;
  LocalContent content;
  std::shared_ptr<std::string> bytes;
  if (action.content) {
    auto now = co_await stat_sync_file(local.path);
    if (!now) co_return std::unexpected(std::move(now.error()));
    before = std::move(*now);
    content = *action.content;
  } else {
    // A small file is sent from the bytes its digests were taken from: no second read.
    auto checked = co_await read_content_if_unchanged(local.path, local.seen, transfer::kInMemoryUploadBody);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    before = std::move(checked->now);
    if (checked->content) content = std::move(*checked->content);
    bytes = std::move(checked->bytes);
  }
  if (!before || !transfer::same_source(local.seen, *before)) co_return SendAgain{};

  transfer::SyncUploadRequest request;
  request.replaces = std::move(replace);
  request.client = context.client;
  request.bucket = context.bucket;
  request.key = key;
  request.local_path = local.path;
  request.size = before->size;
  request.walked = local.seen;
  if (bytes && bytes->size() == before->size) request.read_body = std::move(bytes);
  auto sent = co_await transfer::run_sync_upload(context.transfers, std::move(request));
  if (!sent) co_return std::unexpected(std::move(sent.error()));

  std::optional<WrittenVersion> written;
  if (!conflict_copy) written = WrittenVersion{sent->etag, before->size};
  // Only a plain (or SSE-S3) object's 32-hex ETag is the MD5 of what arrived.
  const transfer::ObjectEncryption encryption{sent->server_side_encryption, sent->sse_customer_algorithm};
  if (const auto arrived = transfer::content_md5_of(sent->etag, encryption); arrived && *arrived != content.md5) {
    co_return SendAgain{
        std::move(written),
        CoreError::conflict(key, "The file changed while it was being uploaded, so sync will send it again.")};
  }

  auto after = co_await stat_sync_file(local.path);
  if (!after) co_return std::unexpected(std::move(after.error()));
  if (!*after || !transfer::same_source(*before, **after)) co_return SendAgain{std::move(written), std::nullopt};

  BaselineEntry entry;
  if (action.baseline) entry.extra = action.baseline->extra;
  entry.local_size = before->size;
  entry.local_mtime_nanos = before->modified_nanos;
  entry.local_hash = std::move(content.sha256);
  if (conflict_copy) {
    // The object at the job's key is still the one the baseline knew.
    if (action.baseline) {
      entry.remote_etag = action.baseline->remote_etag;
      entry.remote_size = action.baseline->remote_size;
    }
  } else {
    entry.remote_etag = sent->etag;
    entry.remote_size = before->size;
  }
  entry.synced_at = context.cycle_started_at_ms;
  co_return outcomes::Transferred{std::move(entry), sent->size, SyncLogKind::Uploaded};
}

}  // namespace qv::sync
