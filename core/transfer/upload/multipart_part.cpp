/*
 * Sends one part of a multipart upload and returns it in the form the journal keeps. Each attempt
 * opens the part's byte range afresh, computes its checksum, sends both and then combines the
 * service's answer with the local values. Failures are first checked for a cause in the local file
 * and only then mapped as S3 errors, and the retry wrapper acts on the result.
 */
#include "core/transfer/upload/multipart_part.h"

#include <algorithm>
#include <limits>

#include "base/async/task_cancel.h"
#include "core/aws/error_mapping.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/upload/upload_steps.h"
#include "platform/aws/s3/aws_request_checksum.h"
#include "platform/aws/s3/s3_multipart.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

asio::awaitable<std::expected<JournalPart, CoreError>> part_attempt(const UploadJob& job, const PartToSend& part) {
  auto body_op = upload_body(job.local_path, job.snapshot, part.offset, part.length);
  auto body = co_await std::move(body_op);
  if (!body) co_return std::unexpected(std::move(body.error()));
  aws::s3::UploadPartRequest request;
  request.bucket = job.bucket;
  request.key = job.key;
  request.upload_id = part.upload_id;
  // Capped before the cast so that a number beyond the signed range cannot reach the request as a
  // negative one.
  request.part_number =
      static_cast<int>(std::min<std::uint32_t>(part.number, std::numeric_limits<std::int32_t>::max()));
  request.body = std::move(*body);
  request.checksum_algorithm = std::string(upload_checksum_algorithm(job.checksum));
  // Worked out here rather than by the client, so the part keeps its value even when the
  // answer does not echo it.
  auto sum_op = aws::body_checksum(request.body, *aws::checksum_algorithm_named(*request.checksum_algorithm));
  auto sum = co_await std::move(sum_op);
  if (!sum) {
    // A body that cannot be read shows up as a failed checksum. The local file is asked about
    // first, so that its own error is reported instead of a general UploadPart failure.
    auto body_op = upload_body_error(sum.error(), job, true);
    if (auto about_body = co_await std::move(body_op)) co_return std::unexpected(std::move(*about_body));
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("UploadPart", sum.error(), {.bucket = job.bucket, .key = job.key}));
  }
  // Copied, not moved: the same value is the fallback for the journal entry below.
  checksum_slot(request.checksums, job.checksum) = *sum;
  auto op = aws::s3::upload_part(*job.client.client, std::move(request));
  auto answer = co_await std::move(op);
  // A part stopped with its run must not go on to retry against a control the run no longer holds.
  if (co_await async::task_cancelled()) co_return std::unexpected(transfer_cancelled_error());
  if (!answer) {
    auto body_op = upload_body_error(answer.error(), job, true);
    if (auto about_body = co_await std::move(body_op)) co_return std::unexpected(std::move(*about_body));
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("UploadPart", answer.error(), {.bucket = job.bucket, .key = job.key}));
  }
  // An empty ETag is stored as absent, so later comparisons and the completion do not mistake an
  // empty string for a real one.
  std::optional<std::string> etag;
  if (!answer->etag.empty()) etag = std::move(answer->etag);
  // The checksum echoed by the service wins, and the local one fills in when there is none. The
  // completion later sends this stored value back for the part.
  co_return JournalPart{part.number, part.length, std::move(etag),
                        checksum_slot(answer->checksums, job.checksum) ? checksum_slot(answer->checksums, job.checksum)
                                                                       : std::optional<std::string>(std::move(*sum))};
}

}  // namespace

asio::awaitable<std::expected<JournalPart, CoreError>> upload_part_with_retry(const UploadJob& job, PartToSend part,
                                                                              TransferControl& control,
                                                                              async::Clock& clock) {
  // Both references stay valid through all retries: `part` lives in this coroutine's frame, and
  // `job` must be kept alive by the caller until the await ends.
  auto attempt = [&job, &part] { return part_attempt(job, part); };
  auto op = run_part_with_retry(TransferStep::UploadPart, control, clock, attempt);
  co_return co_await std::move(op);
}

}  // namespace qv::transfer
