/*
 * Takes one copy from its opening checkpoint to a CopyOutcome or an error. run_copy first holds
 * the journal's ETag against the planned one, then picks among four routes by job.route and object
 * size. A failed route, unless cancelled, passes through recheck_copy_source, which turns its
 * error into a conflict if the source now has another ETag. The single server-side copy is carried
 * out here, with its retries and progress; the other three routes are only started from here.
 */
#include "core/copy/copy_run.h"

#include "core/aws/error_mapping.h"
#include "core/copy/copy_multipart.h"
#include "core/copy/copy_relay.h"
#include "core/copy/copy_request_fields.h"
#include "core/log/log.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/upload/write_condition.h"
#include "platform/aws/s3/s3_answer_text.h"
#include "platform/aws/s3/s3_copy.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kCopyRunTarget = "quorvane_core::transfer::copy";

CoreError source_changed(const CopyJob& job) {
  return CoreError::conflict(job.source_bucket + "/" + job.source_key,
                             "The object being copied changed on the server, so the copy was abandoned. Start it "
                             "again to copy the current version.");
}

// Raises the counter to `total`, never past it and never down.
void raise_progress_to(ProgressState& progress, std::uint64_t total) {
  std::uint64_t cur = progress.bytes_done.load(std::memory_order_relaxed);
  // A failed exchange, even a spurious one, reloads cur, so the bound is tested again against the
  // newest count. With total 100, a counter at 40 becomes 100 and one at 120 stays.
  while (cur < total && !progress.bytes_done.compare_exchange_weak(cur, total, std::memory_order_relaxed)) {
  }
}

asio::awaitable<std::expected<CopyOutcome, CoreError>> copy_object_attempt(const CopyJob& job) {
  aws::s3::CopyObjectRequest request;
  request.bucket = job.destination_bucket;
  request.key = job.destination_key;
  // The planned ETag goes along with the source to tie the copy to the version the plan saw.
  request.source = {job.source_bucket, job.source_key, std::nullopt, job.head.etag};
  request.metadata_directive = "COPY";
  // REPLACE makes S3 take the tags from this request, so it does not read the source's tags.
  request.tagging_directive = "REPLACE";
  request.tagging = "";
  request.checksum_algorithm = "CRC32";
  set_write_condition(job.overwrite, job.replace_etag, request.if_none_match, request.if_match);
  request.send_once = true;
  auto op = aws::s3::copy_object(*job.destination_client.client, std::move(request));
  auto answer = co_await std::move(op);
  if (!answer)
    co_return std::unexpected(aws_errors::map_s3_sdk_error(
        "CopyObject", answer.error(), {.bucket = job.destination_bucket, .key = job.destination_key}));
  // No bytes passed through this computer, so there is no relayed CRC32, and verification has to
  // rely on the source's checksum.
  co_return CopyOutcome{aws::s3::present_text(std::move(answer->etag)), std::nullopt};
}

asio::awaitable<std::expected<CopyOutcome, CoreError>> server_side_single_copy(const CopyJob& job,
                                                                               TransferControl& control,
                                                                               ProgressState& progress,
                                                                               async::Clock& clock) {
  auto attempt = [&job] { return copy_object_attempt(job); };
  auto op = run_part_with_retry(TransferStep::CopyObject, control, clock, attempt);
  auto done = co_await std::move(op);
  // CopyObject gives no byte counts on the way, so progress jumps to the full size only after
  // success.
  if (done) raise_progress_to(progress, job.head.size);
  co_return done;
}

// A failed way whose source no longer has the planned ETag reports the change instead.
asio::awaitable<CoreError> recheck_copy_source(const CopyJob& job, CoreError error) {
  const CoreErrorKind kind = error.kind();
  // Throttling, a network fault or a cancel says nothing about the source, and without a planned
  // ETag there is nothing to compare, so the first error stands.
  if (kind == CoreErrorKind::Throttled || kind == CoreErrorKind::Network || kind == CoreErrorKind::Cancelled ||
      !job.head.etag)
    co_return error;
  aws::s3::HeadObjectRequest head;
  head.bucket = job.source_bucket;
  head.key = job.source_key;
  head.send_once = true;
  auto op = aws::s3::head_object(*job.source_client.client, std::move(head));
  auto answer = co_await std::move(op);
  // A HEAD that fails proves no change; only a different ETag may replace the original error.
  if (!answer || answer->etag == *job.head.etag) co_return error;
  QV_WARN(kCopyRunTarget, "the object changed while it was being copied; the copy was abandoned",
          log::field("bucket", job.source_bucket), log::field("kind", core_error_kind_name(kind)));
  co_return source_changed(job);
}

}  // namespace

asio::awaitable<std::expected<CopyOutcome, CoreError>> run_copy(const CopyJob& job, TransferJournal& journal,
                                                                TransferControl& control, ProgressState& progress,
                                                                async::Clock& clock, CopyLimits limits) {
  auto gate = co_await transfer_checkpoint(control);
  if (!gate) co_return std::unexpected(std::move(gate.error()));
  const auto& saved = journal.header.etag;
  // Journaled progress belongs to the saved version. Saved "a" against planned "b" stops here, and
  // so does a plan with no ETag, since sameness cannot be shown; without a saved ETag the check is
  // skipped.
  if (saved && (!job.head.etag || *job.head.etag != *saved)) {
    QV_WARN(kCopyRunTarget, "the source object changed while the copy was paused; the copy was abandoned",
            log::field("bucket", job.source_bucket));
    co_return std::unexpected(source_changed(job));
  }
  std::expected<CopyOutcome, CoreError> done;
  // Limits are inclusive: by default 5368709120 bytes still go in one CopyObject, and one byte
  // more goes by parts.
  if (job.route == TransferRoute::ServerSide && job.head.size <= limits.largest_copy_object) {
    auto op = server_side_single_copy(job, control, progress, clock);
    done = co_await std::move(op);
  } else if (job.route == TransferRoute::ServerSide) {
    auto op = server_side_multipart_copy(job, limits.server_side_part_size, journal, control, progress, clock);
    done = co_await std::move(op);
  } else if (job.head.size <= limits.largest_relay) {
    auto op = relay_single_copy(job, control, progress, clock);
    done = co_await std::move(op);
  } else {
    auto op = relay_multipart_copy(job, limits.relay_part_size, journal, control, progress, clock);
    done = co_await std::move(op);
  }
  if (done) co_return done;
  // A cancel needs no second look, and a quit's cancelled coroutine would throw at the co_await.
  if (done.error().kind() == CoreErrorKind::Cancelled) co_return done;
  auto op = recheck_copy_source(job, std::move(done.error()));
  co_return std::unexpected(co_await std::move(op));
}

}  // namespace qv::transfer
