/*
 * Checks the object at a copy's destination against what the copy should have written, using the
 * answer to a HeadObject. verify_copy_destination compares ETag, then size, then a checksum, and
 * stops at the first mismatch with a conflict. Relayed copies are judged by the CRC32 of the bytes
 * that were sent, server-side copies by the checksum the source had. The result names the checksum
 * kind that matched, or is empty when none could be compared.
 */
#include "core/copy/copy_verify.h"

#include <array>

#include "core/aws/error_mapping.h"
#include "core/copy/copy_request_fields.h"
#include "core/log/log.h"
#include "core/transfer/checksums/full_object_checksum.h"
#include "core/transfer/control/part_retry.h"
#include "platform/aws/s3/s3_object.h"
#include "platform/crypto/crypto.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kCopyVerifyTarget = "quorvane_core::transfer::copy";

asio::awaitable<std::expected<aws::s3::ObjectInfo, CoreError>> head_destination(const CopyJob& job) {
  aws::s3::HeadObjectRequest head;
  head.bucket = job.destination_bucket;
  head.key = job.destination_key;
  // Without checksum mode S3 leaves the stored checksums out of its answer, and there would be
  // little to compare.
  head.checksum_mode = true;
  head.send_once = true;
  auto op = aws::s3::head_object(*job.destination_client.client, std::move(head));
  auto answer = co_await std::move(op);
  if (!answer)
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("HeadObject(copy destination)", answer.error(),
                                     {.bucket = job.destination_bucket, .key = job.destination_key}));
  co_return std::move(*answer);
}

}  // namespace

// Nothing here deletes the destination object, so the added sentence tells the user that it is
// still there.
CoreError copy_check_failed_error(const CopyJob& job, std::string_view sentence) {
  return CoreError::conflict(
      job.destination_bucket + "/" + job.destination_key,
      std::string(sentence) + " What was written to the destination was left in place; check it before using it.");
}

asio::awaitable<std::expected<std::optional<ChecksumKind>, CoreError>> verify_copy_destination(const CopyJob& job,
                                                                                               CopyOutcome outcome,
                                                                                               TransferControl& control,
                                                                                               async::Clock& clock) {
  auto attempt = [&job] { return head_destination(job); };
  auto op = run_part_with_retry(TransferStep::VerifyCopy, control, clock, attempt);
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const auto& bucket = job.destination_bucket;

  // Comes before size and checksum, so that another writer's object is not reported as a damaged
  // copy. Skipped if the copy returned no ETag.
  if (outcome.etag && answer->etag != *outcome.etag) {
    QV_WARN(kCopyVerifyTarget, "the object at the copy destination is not the one this transfer wrote",
            log::field("bucket", bucket));
    co_return std::unexpected(copy_check_failed_error(
        job, "The object at the destination is not the one this transfer wrote; something else replaced it."));
  }
  if (answer->size != job.head.size) {
    QV_WARN(kCopyVerifyTarget, "the copied object is not the size of its source", log::field("bucket", bucket),
            log::field("size", answer->size), log::field("expected", job.head.size));
    co_return std::unexpected(copy_check_failed_error(job, "The copied object is not the same size as the original."));
  }

  const auto& source = job.head.checksum;
  if (outcome.relayed_crc32) {
    // Put in base64 first, since S3 reports checksums as text in that form.
    const std::string relayed = crc32_text(*outcome.relayed_crc32);
    // Compares what was sent with what the destination stored. The source's own checksum is
    // consulted only when the destination offers no full-object CRC32.
    if (auto remote = full_object_checksum(answer->checksums, answer->etag, ChecksumKind::CRC32)) {
      if (*remote == relayed) co_return ChecksumKind::CRC32;
      QV_WARN(kCopyVerifyTarget, "the copied object does not match the bytes that were sent",
              log::field("bucket", bucket), log::field("algorithm", "CRC32"));
      co_return std::unexpected(copy_check_failed_error(job, "The copied object failed its CRC32 integrity check."));
    }
    // This covers the read side instead: the bytes relayed against the source's CRC32. A source
    // checksum of another kind cannot be used, as the outcome carries only a CRC32.
    if (source && source->second == ChecksumKind::CRC32) {
      if (source->first == relayed) co_return ChecksumKind::CRC32;
      QV_WARN(kCopyVerifyTarget, "the bytes read from the source do not match the source's own checksum",
              log::field("bucket", job.source_bucket));
      co_return std::unexpected(
          copy_check_failed_error(job, "The object did not match its own CRC32 while it was being copied."));
    }
    QV_INFO(kCopyVerifyTarget,
            "the copy destination reports no full-object checksum; the copy is verified by size and by its per-part "
            "checksums only",
            log::field("bucket", bucket));
    // An empty optional is a success: nothing mismatched, but no checksum confirmed the object.
    co_return std::nullopt;
  }
  if (source) {
    // Both sides must offer the same kind: a source with SHA-256 and a destination with only CRC32
    // go on to the unconfirmed result below.
    if (auto remote = full_object_checksum(answer->checksums, answer->etag, source->second)) {
      if (*remote == source->first) co_return source->second;
      QV_WARN(kCopyVerifyTarget, "the server-side copy does not match the source's checksum",
              log::field("bucket", bucket), log::field("algorithm", checksum_kind_name(source->second)));
      co_return std::unexpected(
          copy_check_failed_error(job, "The copied object failed its integrity check against the original."));
    }
  }
  QV_INFO(kCopyVerifyTarget,
          "no full-object checksum could be compared for this copy; it is verified by size and by the pinned source "
          "version only",
          log::field("bucket", bucket));
  co_return std::nullopt;
}

}  // namespace qv::transfer
