/*
 * Uploads one file, choosing by size between a single conditional PutObject and the multipart
 * path. The single put runs under the part retry, and each attempt builds its body afresh, from
 * the bytes read ahead or from the file. When the service answers with a conflict, the object at
 * the key is read back and compared with the local file, so that an earlier attempt whose answer
 * was lost is reported as a success. Progress is credited only once the put is known to have
 * landed.
 */
#include "core/transfer/upload/upload.h"

#include "core/aws/error_mapping.h"
#include "core/log/log.h"
#include "core/transfer/checksums/full_object_checksum.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/local/checksum_file.h"
#include "core/transfer/upload/upload_steps.h"
#include "core/transfer/upload/write_condition.h"
#include "platform/aws/s3/s3_answer_text.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

// After a refused conditional PutObject: the object at the key when it is the file we sent (an
// earlier attempt that landed), none when the refusal stands.
asio::awaitable<std::optional<aws::s3::ObjectInfo>> read_back_refused_put(const UploadJob& job) {
  aws::s3::HeadObjectRequest head;
  head.bucket = job.bucket;
  head.key = job.key;
  // S3 returns stored checksums on a HEAD only when asked, and the comparison below needs one.
  head.checksum_mode = true;
  auto op = aws::s3::head_object(*job.client.client, std::move(head));
  auto answer = co_await std::move(op);
  if (!answer) {
    // Mapped for the log line only. Returning none makes the caller report the original conflict,
    // not this failure.
    const CoreError e =
        aws_errors::map_s3_sdk_error("HeadObject", answer.error(), {.bucket = job.bucket, .key = job.key});
    QV_INFO(kUploadTarget, "a refused PutObject could not be read back; reporting the refusal",
            log::field("kind", core_error_kind_name(e.kind())));
    co_return std::nullopt;
  }
  // The cheap test comes first: a different size settles the matter without hashing the local
  // file.
  if (answer->size != job.size) {
    QV_WARN(kUploadTarget, "a refused PutObject left an object of a different size at the key",
            log::field("bucket", job.bucket), log::field("size", answer->size), log::field("expected", job.size));
    co_return std::nullopt;
  }
  const ChecksumKind kind = upload_checksum_kind(job.checksum);
  const std::string_view algorithm = checksum_kind_name(kind);
  auto remote = full_object_checksum(answer->checksums, answer->etag, kind);
  if (!remote) {
    QV_INFO(kUploadTarget,
            "a refused PutObject left an object with no full-object checksum to compare; reporting "
            "the refusal",
            log::field("bucket", job.bucket), log::field("algorithm", algorithm));
    co_return std::nullopt;
  }
  // Hashes the file as it is on disk now, not the bytes that were sent. If it was edited since,
  // the values differ and the refusal stands.
  auto sum_op = checksum_file(job.local_path, kind);
  auto local = co_await std::move(sum_op);
  if (!local) {
    QV_INFO(kUploadTarget, "a refused PutObject could not be checked against its source; reporting the refusal",
            log::field("kind", core_error_kind_name(local.error().kind())));
    co_return std::nullopt;
  }
  if (*local != *remote) {
    QV_WARN(kUploadTarget, "a refused PutObject left an object at the key that is not the one we sent",
            log::field("bucket", job.bucket), log::field("algorithm", algorithm));
    co_return std::nullopt;
  }
  QV_INFO(kUploadTarget, "the first attempt at this PutObject had already landed; reporting it as the success it was",
          log::field("bucket", job.bucket), log::field("algorithm", algorithm));
  co_return std::move(*answer);
}

// `read` holds the bytes of the file when they were read with its snapshot, else the attempt
// reads them itself.
asio::awaitable<std::expected<UploadResult, CoreError>> put_attempt(const UploadJob& job, ProgressState& progress,
                                                                    std::shared_ptr<std::string> read) {
  std::optional<aws::http::RequestBody> body;
  if (read) {
    // Moves the bytes out of the shared string, so they can serve one attempt only.
    body.emplace(std::move(*read));
  } else {
    auto body_op = upload_body(job.local_path, job.snapshot, 0, job.size);
    auto opened = co_await std::move(body_op);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    body.emplace(std::move(*opened));
  }
  aws::s3::PutObjectRequest put;
  put.bucket = job.bucket;
  put.key = job.key;
  put.body = std::move(*body);
  put.checksum_algorithm = std::string(upload_checksum_algorithm(job.checksum));
  // This condition is what makes a repeated put ambiguous: once an attempt has landed, the next
  // one can be refused because of the object the first one wrote.
  set_write_condition(job.allow_overwrite, job.expected_etag, put.if_none_match, put.if_match);
  auto op = aws::s3::put_object(*job.client.client, std::move(put));
  auto answer = co_await std::move(op);
  UploadResult out{std::nullopt, 1, 0};
  if (answer) {
    out.etag = aws::s3::present_text(std::move(answer->etag));
    out.server_side_encryption = std::move(answer->server_side_encryption);
    out.sse_customer_algorithm = std::move(answer->sse_customer_algorithm);
  } else {
    // A failure to read the local file can surface as a failed request, so the body is asked first
    // and its error takes precedence over the service's.
    auto body_op = upload_body_error(answer.error(), job, false);
    if (auto about_body = co_await std::move(body_op)) co_return std::unexpected(std::move(*about_body));
    CoreError e = aws_errors::map_s3_sdk_error("PutObject", answer.error(), {.bucket = job.bucket, .key = job.key});
    // Example: with overwriting off, attempt 1 creates the object but its answer is lost, and
    // attempt 2 is refused because the key now exists. Only such a conflict is worth a read-back;
    // other errors go to the retry as they are.
    if (e.kind() != CoreErrorKind::Conflict) co_return std::unexpected(std::move(e));
    auto back_op = read_back_refused_put(job);
    auto ours = co_await std::move(back_op);
    if (!ours) co_return std::unexpected(std::move(e));
    out.etag = aws::s3::present_text(std::move(ours->etag));
    out.server_side_encryption = std::move(ours->server_side_encryption);
    out.sse_customer_algorithm = std::move(ours->sse_customer_algorithm);
  }
  // Reached only on success, so attempts that failed before it add nothing to the progress.
  credit_progress(progress, job.size, job.size);
  co_return out;
}

}  // namespace

asio::awaitable<std::expected<UploadResult, CoreError>> run_upload(UploadJob job, TransferJournal& journal,
                                                                   TransferControl& control, ProgressState& progress,
                                                                   async::Clock& clock) {
  // Bytes read before a pause may be older than the file the run resumes with.
  std::shared_ptr<std::string> first_body = std::move(job.first_body);
  // Has to be looked at before the checkpoint: once that returns, a pause that has ended would no
  // longer show in the flag.
  if (control.paused.load()) first_body.reset();
  auto gate = co_await transfer_checkpoint(control);
  if (!gate) co_return std::unexpected(std::move(gate.error()));
  // Left at zero, the size test below would send every non-empty file down the multipart path.
  if (job.part_size == 0) job.part_size = kUploadPartSize;
  // A planned size the file no longer has would send a cut-short object as a whole one.
  if (job.size != job.snapshot.size) {
    QV_WARN(kUploadTarget, "the file changed while it was being uploaded; the upload was abandoned",
            log::field("bucket", job.bucket));
    co_return std::unexpected(source_changed_error(job.local_path));
  }
  // Strictly greater: with a part size of 8 MiB, a file of exactly 8 MiB, or an empty one, takes a
  // single put, and one byte more goes multipart.
  if (job.size > job.part_size) {
    auto op = run_multipart_upload(job, journal, control, progress, clock);
    co_return co_await std::move(op);
  }
  // Only the first attempt sends what was read ahead; a retry reads the file again.
  auto attempt = [&job, &progress, &first_body] {
    // The exchange leaves null behind, which is how `put_attempt` knows on a retry to open the
    // file itself.
    return put_attempt(job, progress, std::exchange(first_body, nullptr));
  };
  auto op = run_part_with_retry(TransferStep::Put, control, clock, attempt);
  co_return co_await std::move(op);
}

}  // namespace qv::transfer
