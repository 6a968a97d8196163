/*
 * Sends one abort for a multipart upload and reduces the answer to a yes or no: true when the
 * upload is known to be gone, false when it may remain. An error that maps to NoSuchKey counts as
 * gone, so an upload that ended earlier also yields true. Other errors end in a warning in the log
 * and are not passed to the caller.
 */
#include "core/transfer/journal/multipart_abort.h"

#include <utility>

#include "core/aws/error_mapping.h"
#include "core/log/log.h"
#include "platform/aws/s3/s3_multipart.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kMultipartAbortTarget = "quorvane_core::transfer::upload";

}  // namespace

boost::asio::awaitable<bool> abort_multipart_upload(const aws::AwsClient& client, std::string bucket, std::string key,
                                                    std::string upload_id) {
  aws::s3::AbortMultipartUploadRequest request;
  // Bucket and key are copied, not moved, because the error mapping and the log fields below still
  // read them; the upload id is not needed again.
  request.bucket = bucket;
  request.key = key;
  request.upload_id = std::move(upload_id);
  request.send_once = true;
  // A cancelled transfer still gives its upload up: its stop does not end this request.
  const aws::AwsClient unstopped = client.stopped_by(nullptr);
  auto op = aws::s3::abort_multipart_upload(unstopped, std::move(request));
  auto answer = co_await std::move(op);
  if (answer) {
    QV_INFO(kMultipartAbortTarget, "aborted a multipart upload", log::field("bucket", bucket));
    co_return true;
  }
  const CoreError error =
      aws_errors::map_s3_sdk_error("AbortMultipartUpload", answer.error(), {.bucket = bucket, .key = key});
  if (error.kind() == CoreErrorKind::NoSuchKey) {
    QV_INFO(kMultipartAbortTarget, "the multipart upload was already gone", log::field("bucket", bucket));
    co_return true;
  }
  QV_WARN(kMultipartAbortTarget,
          "could not abort a multipart upload; it will be retried at startup or when its account connects",
          log::field("bucket", bucket), log::field("kind", core_error_kind_name(error.kind())));
  co_return false;
}

}  // namespace qv::transfer
