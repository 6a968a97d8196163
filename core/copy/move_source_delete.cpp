/*
 * Deletes the source of a finished copy on the condition that its ETag is unchanged, and sorts
 * what happens into deleted, refused or failed. The conditional delete goes first; a HeadObject
 * follows only when that delete ends in a Conflict, because the refusal alone does not tell a
 * changed object from a missing one. Both requests run under run_part_with_retry, with send_once
 * set on each attempt so that repeats are decided there. A source that turns out to be missing
 * counts as a completed move.
 */
#include "core/copy/move_source_delete.h"

#include "core/aws/error_mapping.h"
#include "core/log/log.h"
#include "core/redact/redact.h"
#include "core/transfer/control/part_retry.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kMoveTarget = "quorvane_core::transfer::move_object";

// The ETag goes out as If-Match, so the service compares and deletes in one step. Reading the ETag
// first and deleting afterwards would leave a gap in which a new version could be written and then
// lost.
asio::awaitable<std::expected<void, CoreError>> delete_once(const CopyJob& job, const std::string& etag) {
  aws::s3::DeleteObjectRequest request;
  request.bucket = job.source_bucket;
  request.key = job.source_key;
  request.if_match = etag;
  request.send_once = true;
  auto op = aws::s3::delete_object(*job.source_client.client, std::move(request));
  auto answer = co_await std::move(op);
  if (!answer)
    co_return std::unexpected(aws_errors::map_s3_sdk_error("DeleteObject(move source)", answer.error(),
                                                           {.bucket = job.source_bucket, .key = job.source_key}));
  co_return std::expected<void, CoreError>{};
}

// Asks only whether something is stored under the source key. The answer's metadata is dropped, so
// success means present and says nothing about which version is there.
asio::awaitable<std::expected<void, CoreError>> read_back_once(const CopyJob& job) {
  aws::s3::HeadObjectRequest request;
  request.bucket = job.source_bucket;
  request.key = job.source_key;
  request.send_once = true;
  auto op = aws::s3::head_object(*job.source_client.client, std::move(request));
  auto answer = co_await std::move(op);
  if (!answer)
    co_return std::unexpected(aws_errors::map_s3_sdk_error("HeadObject(move delete refusal)", answer.error(),
                                                           {.bucket = job.source_bucket, .key = job.source_key}));
  co_return std::expected<void, CoreError>{};
}

}  // namespace

CoreError move_source_changed_error(const CopyJob& job) {
  return CoreError::conflict(job.source_bucket + "/" + job.source_key,
                             "The original changed on the server after it was copied, so it was not deleted. The "
                             "copy is the version that was there when the move started; check both before removing "
                             "anything.");
}

asio::awaitable<SourceDeleteOutcome> delete_move_source(const CopyJob& job, TransferControl& control,
                                                        async::Clock& clock, std::string required_etag) {
  // The retry helper may call this several times, so it borrows the ETag instead of moving it.
  // `required_etag` lives in this coroutine's frame and `job` with the caller, and both must
  // outlast the await below.
  auto attempt = [&job, &required_etag] { return delete_once(job, required_etag); };
  auto op = run_part_with_retry(TransferStep::MoveDeleteSource, control, clock, attempt);
  auto deleted = co_await std::move(op);
  if (deleted) co_return SourceDeleted{};
  // The aim is that the source no longer exists, so a missing key is success. It may also be the
  // trace of an earlier attempt that removed the object but whose answer was lost.
  if (deleted.error().kind() == CoreErrorKind::NoSuchKey) {
    QV_INFO(kMoveTarget, "a move's source was already gone when the delete was sent; the move is complete",
            log::field("source_bucket", job.source_bucket));
    co_return SourceDeleted{};
  }
  // Errors other than Conflict, such as a denied request, are not a verdict on the ETag, so they
  // are passed on without a read-back.
  if (deleted.error().kind() != CoreErrorKind::Conflict) co_return SourceDeleteFailed{std::move(deleted.error())};

  auto back_attempt = [&job] { return read_back_once(job); };
  auto back_op = run_part_with_retry(TransferStep::MoveDeleteRefusal, control, clock, back_attempt);
  auto back = co_await std::move(back_op);
  // The read-back compares no ETags: the refused condition says the object differs, and this
  // answer adds that one is still there.
  if (back) {
    QV_WARN(kMoveTarget,
            "the service refused the conditional delete and the source is still there, so it is no longer the object "
            "that was copied; nothing was deleted",
            log::field("source_bucket", job.source_bucket));
    QV_DEBUG(kMoveTarget, "the source object the move would have deleted",
             log::field("source_bucket", job.source_bucket), log::field("source_key", redact_excerpt(job.source_key)));
    co_return SourceDeleteRefused{MoveRefusal::SourceVersionChanged, move_source_changed_error(job)};
  }
  // Refused, yet nothing is stored under the key: there is no changed source to keep, so the move
  // ends as deleted.
  if (back.error().kind() == CoreErrorKind::NoSuchKey) {
    QV_INFO(kMoveTarget, "the conditional delete was refused because the source had already gone; the move is complete",
            log::field("source_bucket", job.source_bucket));
    co_return SourceDeleted{};
  }
  QV_WARN(
      kMoveTarget, "could not tell whether a refused conditional delete left the source in place; reporting it as kept",
      log::field("kind", core_error_kind_name(back.error().kind())), log::field("source_bucket", job.source_bucket));
  // Neither outcome is proven here, so this is a failure and not a SourceDeleteRefused, which
  // would claim that the source had changed. The read-back's own error survives only as the kind
  // in the log line above.
  co_return SourceDeleteFailed{CoreError::conflict(
      job.source_bucket + "/" + job.source_key,
      "The copy succeeded, but the service declined to delete the original and Quorvane could not then check it, so "
      "nothing was deleted. The original may still be there or may already have been removed — check the source "
      "before doing anything else.")};
}

}  // namespace qv::transfer
