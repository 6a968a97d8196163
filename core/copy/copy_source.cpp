/*
 * Finds out from a HeadObject whether a copy's source can be read, and gathers what the copy needs
 * to know of it. prepare_copy_source sends the HEAD and hands a good answer to
 * copy_source_head_from, which refuses customer-encrypted and unrestored archived objects before
 * it fills a CopySourceHead. A HEAD refusal carries no error document, so a 400 goes to
 * refusal_behind_bare_400, where a small GET brings out the reason. A retried move whose source
 * has vanished is also noted on the queue.
 */
#include "core/copy/copy_source.h"

#include "base/text/ascii_case.h"
#include "core/aws/error_mapping.h"
#include "core/copy/copy_request_fields.h"
#include "core/log/log.h"
#include "core/transfer/checksums/full_object_checksum.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_queue.h"
#include "platform/aws/s3/retry_clock_skew.h"
#include "platform/aws/s3/s3_answer_text.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::transfer {
namespace {

bool names_server_side_encryption(std::string_view message) {
  constexpr std::string_view words = "server side encryption";
  // Adding to i instead of subtracting from the size keeps a short message from wrapping around:
  // with 10 characters, 0 + 22 <= 10 is false and the loop never runs.
  for (std::size_t i = 0; i + words.size() <= message.size(); ++i)
    if (ascii_iequals(message.substr(i, words.size()), words)) return true;
  return false;
}

}  // namespace

bool head_refused_without_key(const aws::AwsFailure& failure) {
  return failure.failure_class == aws::FailureClass::Service && failure.response && failure.response->status == 400;
}

boost::asio::awaitable<std::optional<CoreError>> refusal_behind_bare_400(const aws::AwsClient& client,
                                                                         std::string bucket, std::string key,
                                                                         std::string step,
                                                                         aws::AwsFailure head_failure) {
  aws::s3::GetObjectRequest request;
  request.bucket = bucket;
  request.key = key;
  request.range = "bytes=0-0";
  request.send_once = true;
  // One byte is all a readable object owes us; a service that ignores the range is cut off.
  auto received = std::make_shared<std::size_t>(0);
  // The count is shared with the sink so that it lives as long as the sink does. A first chunk of
  // 1 byte goes on; one of 4096 returns false and stops the read.
  request.sink = [received](std::span<const std::byte> chunk) {
    *received += chunk.size();
    return *received <= 1;
  };
  auto op = aws::s3::get_object(client, std::move(request));
  auto answer = co_await std::move(op);
  const aws_errors::S3ErrorContext context{.bucket = bucket, .key = key};
  // Only a service refusal can say more than the HEAD did; a GET that succeeds or fails in another
  // way falls back to the HEAD's error.
  if (!answer && answer.error().failure_class == aws::FailureClass::Service) {
    const aws::AwsFailure& refused = answer.error();
    // What S3 says to a GET of an SSE-C object sent without its key.
    if (refused.code == "InvalidRequest" && names_server_side_encryption(refused.message)) co_return std::nullopt;
    co_return aws_errors::map_s3_sdk_error("GetObject(" + step + ")", refused, context);
  }
  // Readable, or no clearer answer: the HEAD's refusal as any bare 400 reads.
  co_return aws_errors::map_s3_sdk_error("HeadObject(" + step + ")", head_failure, context);
}

CoreError sse_c_source_error() {
  return CoreError::access_denied(
      "That object is encrypted with a customer-provided key (SSE-C), which Quorvane cannot read. Copy it with a "
      "tool that holds the key.");
}

bool is_archive_storage_class(std::optional<std::string_view> storage_class) {
  // S3 leaves the storage class out for STANDARD objects, so none means readable.
  if (!storage_class) return false;
  return ascii_iequals(*storage_class, "GLACIER") || ascii_iequals(*storage_class, "DEEP_ARCHIVE");
}

std::expected<CopySourceHead, CoreError> copy_source_head_from(const aws::s3::ObjectInfo& info, std::string_view bucket,
                                                               std::string_view key) {
  // Checked before the archive state, because restoring an object would not help without its key.
  if (info.sse_customer_algorithm) return std::unexpected(sse_c_source_error());
  if (unrestored_archive(info))
    return std::unexpected(CoreError::conflict(
        std::string(bucket) + "/" + std::string(key),
        "That object is in " + info.storage_class +
            " storage and has not been restored, so its contents cannot be read yet. Restore it first, then copy "
            "it."));
  CopySourceHead head;
  head.etag = aws::s3::present_text(info.etag);
  head.size = info.size;
  head.storage_class = aws::s3::present_text(info.storage_class);
  head.checksum = preferred_full_object_checksum(info.checksums, info.etag);
  head.version_id = info.version_id;
  head.content_type = aws::s3::present_text(info.content_type);
  head.content_encoding = info.content.content_encoding;
  head.content_disposition = info.content.content_disposition;
  head.content_language = info.content.content_language;
  head.cache_control = info.content.cache_control;
  head.expires = info.content.expires;
  head.metadata = info.metadata;
  return head;
}

aws::s3::ContentHeaders copy_content_headers(const CopySourceHead& head) {
  aws::s3::ContentHeaders out;
  out.content_encoding = head.content_encoding;
  out.content_disposition = head.content_disposition;
  out.content_language = head.content_language;
  out.cache_control = head.cache_control;
  if (head.expires && aws::parse_http_date(*head.expires)) out.expires = head.expires;
  return out;
}

bool unrestored_archive(const aws::s3::ObjectInfo& info) {
  // An archived object counts as readable only once its restore text says ongoing-request="false";
  // no restore text, or "true" for one still running, leaves it unrestored.
  return is_archive_storage_class(info.storage_class) &&
         !(info.restore && info.restore->find("ongoing-request=\"false\"") != std::string::npos);
}

// The strings and the client handle are taken by value, so they live in the coroutine frame while
// a request is in flight; context is a reference and must outlive the call.
boost::asio::awaitable<std::expected<CopySourceHead, CoreError>> prepare_copy_source(TransferContext& context,
                                                                                     std::string transfer_id, bool move,
                                                                                     std::string bucket,
                                                                                     std::string key,
                                                                                     s3::S3ClientHandle client) {
  aws::s3::HeadObjectRequest request;
  request.bucket = bucket;
  request.key = key;
  request.checksum_mode = true;
  request.send_once = true;
  auto op = aws::s3::head_object(*client.client, std::move(request));
  auto answer = co_await std::move(op);
  if (!answer) {
    if (head_refused_without_key(answer.error())) {
      // The failure can be moved from because this branch returns before the mapping below would
      // read it.
      auto refusal =
          co_await refusal_behind_bare_400(*client.client, bucket, key, "copy source", std::move(answer.error()));
      // The plan counted such a source unavailable; the row says why in the same words.
      co_return std::unexpected(refusal ? std::move(*refusal) : sse_c_source_error());
    }
    CoreError e =
        aws_errors::map_s3_sdk_error("HeadObject(copy source)", answer.error(), {.bucket = bucket, .key = key});
    // A recorded source ETag marks a row whose earlier attempt got through the copy; without one,
    // a missing source is just NoSuchKey.
    if (e.kind() == CoreErrorKind::NoSuchKey && move && context.queue &&
        move_source_etag(*context.queue, transfer_id)) {
      QV_WARN("quorvane_core::transfer::queue",
              "a move's source was gone when a retry probed it; an earlier attempt of this row had already copied "
              "and verified it",
              log::field("bucket", bucket));
      // The row gets its outcome here, yet the error is still returned, so the caller sees a
      // failure as well.
      set_move_outcome(*context.queue, transfer_id, MoveStage::DeleteSource, MoveRefusal::SourceAlreadyGone);
    }
    co_return std::unexpected(std::move(e));
  }
  co_return copy_source_head_from(*answer, bucket, key);
}

}  // namespace qv::transfer
