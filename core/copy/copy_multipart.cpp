/*
 * Copies one large object inside the service as a multipart upload whose parts are ranges of the
 * source. begin_multipart_copy plans the parts and opens or resumes the upload, the shared part
 * loop runs the missing ones, and finish_multipart_copy completes the upload or clears it away.
 * The journal carries the part size, the upload id and the finished parts from one run to the
 * next, so its part size must equal the plan's before anything is sent. After a failure
 * keep_multipart_copy decides whether the upload stays open, and that question has to be settled
 * before any further co_await.
 */
#include "core/copy/copy_multipart.h"

#include <numeric>

#include "core/aws/error_mapping.h"
#include "core/copy/copy_parts.h"
#include "core/copy/copy_source.h"
#include "core/log/log.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/journal/multipart_abort.h"
#include "core/transfer/upload/multipart_complete.h"
#include "core/transfer/upload/multipart_start.h"
#include "platform/aws/s3/s3_answer_text.h"
#include "platform/aws/s3/s3_copy.h"
#include "platform/aws/s3/s3_multipart.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kCopyMpTarget = "quorvane_core::transfer::copy";

// The two error kinds after which the parts already copied are still worth having; others lead to
// an abort unless the program is quitting.
bool copy_transient(const CoreError& e) {
  return e.kind() == CoreErrorKind::Throttled || e.kind() == CoreErrorKind::Network;
}

// The fields are filled by position, so their order must follow MultipartTarget. The upload id is
// empty while no upload is open yet, and the resumed flag is set afterwards by
// finish_multipart_copy.
MultipartTarget copy_target(const CopyJob& job, std::string upload_id) {
  return MultipartTarget{job.destination_client, job.destination_bucket, job.destination_key, std::move(upload_id),
                         job.head.size,          job.replace_etag,       job.overwrite,       UploadChecksum::CRC32};
}

asio::awaitable<void> abort_multipart_copy(const CopyJob& job, const std::string& upload_id) {
  // The abort's result is dropped because its callers are already returning an error, and that
  // first error is the one to report.
  auto op =
      abort_multipart_upload(*job.destination_client.client, job.destination_bucket, job.destination_key, upload_id);
  (void)co_await std::move(op);
}

}  // namespace

bool keep_multipart_copy(const CoreError& error, const CopyJob& job, const TransferControl& control) {
  // Cancelled without the user's cancel is a quit: the copy resumes at the next start.
  const bool quit = error.kind() == CoreErrorKind::Cancelled && !control.cancel_token.is_cancelled();
  // A user's cancel has the same error kind as a quit but with the token set, so it ends here with
  // false and the upload is aborted.
  if (!copy_transient(error) && !quit) return false;
  QV_INFO(kCopyMpTarget, "keeping the multipart copy open for a retry", log::field("bucket", job.destination_bucket),
          log::field("kind", core_error_kind_name(error.kind())));
  return true;
}

// The upload's start with the copy's request and words: the source's type and metadata carried
// over, sent once per attempt (a copy's create is not resent by the client).
asio::awaitable<std::expected<StartedMultipart, CoreError>> start_or_resume_multipart_copy(
    const CopyJob& job, const PartPlan& plan, TransferJournal& journal, TransferControl& control, async::Clock& clock) {
  const MultipartTarget target = copy_target(job, std::string());
  aws::s3::CreateMultipartUploadRequest create;
  create.bucket = job.destination_bucket;
  create.key = job.destination_key;
  create.content_type = job.head.content_type;
  create.content = copy_content_headers(job.head);
  create.metadata = job.head.metadata;
  create.checksum_algorithm = "CRC32";
  // FULL_OBJECT asks for one CRC32 over the whole object rather than a checksum built from the
  // parts' checksums, so the value does not depend on where the parts were cut.
  create.checksum_type = "FULL_OBJECT";
  create.send_once = true;
  const MultipartStart start{target,
                             plan,
                             TransferStep::CreateMultipartCopy,
                             std::move(create),
                             {kCopyMpTarget, "resuming a copy", "CreateMultipartUpload(copy)",
                              "a multipart copy could neither be journalled nor aborted; its parts will remain until "
                              "the bucket's lifecycle rules reap them"}};
  auto op = start_or_resume_multipart(start, journal, control, clock);
  co_return co_await std::move(op);
}

// Takes the part phase's result as it is, failed or not, so that both failure points, the parts
// and the completion, go through the same choice between keeping and aborting. The error that
// caused the stop is returned unchanged in either case.
asio::awaitable<std::expected<CopyOutcome, CoreError>> finish_multipart_copy(
    std::expected<void, CoreError> parts_done, const CopyJob& job, const StartedMultipartCopy& started,
    std::vector<JournalPart> parts, TransferControl& control, async::Clock& clock) {
  const std::string& upload_id = started.upload_id;
  if (!parts_done) {
    // No co_await on a quit's path: a cancelled coroutine throws at each one.
    if (!keep_multipart_copy(parts_done.error(), job, control)) {
      auto aborted = abort_multipart_copy(job, upload_id);
      co_await std::move(aborted);
    }
    co_return std::unexpected(std::move(parts_done.error()));
  }
  MultipartTarget target = copy_target(job, upload_id);
  target.resumed = started.resumed;
  auto op = complete_multipart_with_retry(target, std::move(parts), control, clock);
  auto completed = co_await std::move(op);
  if (!completed) {
    if (!keep_multipart_copy(completed.error(), job, control)) co_await abort_multipart_copy(job, upload_id);
    co_return std::unexpected(std::move(completed.error()));
  }
  co_return CopyOutcome{std::move(completed->etag), std::nullopt};
}

namespace {

// A single attempt at one part; repeating it is left to run_part_with_retry. The upload id comes
// by value because it is moved into the request.
asio::awaitable<std::expected<JournalPart, CoreError>> upload_part_copy_once(const CopyJob& job, std::string upload_id,
                                                                             std::uint32_t n, std::uint64_t first,
                                                                             std::uint64_t length) {
  aws::s3::UploadPartCopyRequest request;
  request.bucket = job.destination_bucket;
  request.key = job.destination_key;
  request.upload_id = std::move(upload_id);
  request.part_number = static_cast<int>(n);
  request.source = {job.source_bucket, job.source_key, std::nullopt, job.head.etag};
  // Both ends of the range are inclusive, hence the minus one: first 0 with length 100 gives
  // bytes=0-99, and the next part starts at 100. The length must be at least 1, or the unsigned
  // subtraction gives an end before the start.
  request.source_range = "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
  // Sent once by the client, so that the retry loop around this call is the one place that counts
  // attempts.
  request.send_once = true;
  auto op = aws::s3::upload_part_copy(*job.destination_client.client, std::move(request));
  auto answer = co_await std::move(op);
  if (!answer)
    co_return std::unexpected(aws_errors::map_s3_sdk_error(
        "UploadPartCopy", answer.error(), {.bucket = job.destination_bucket, .key = job.destination_key}));
  co_return JournalPart{n, length, aws::s3::present_text(std::move(answer->etag)), std::move(answer->checksums.crc32)};
}

}  // namespace

asio::awaitable<std::expected<StartedMultipartCopy, CoreError>> begin_multipart_copy(
    const CopyJob& job_in, std::uint64_t part_size, TransferJournal& journal, TransferControl& control,
    ProgressState& progress, async::Clock& clock) {
  auto planned = plan_upload_parts(job_in.head.size, part_size);
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  // Finished parts in the journal are known by number, and a number means a byte range only for
  // one part size. With parts of 8 MiB part 2 starts at 8 MiB, with 16 MiB at 16 MiB, so resuming
  // under another size would leave gaps or overlaps.
  if (journal.header.part_size != planned->part_size)
    co_return std::unexpected(CoreError::internal("The copy plan does not match the saved progress."));
  // The job is copied into shared ownership here, and from now on the copy is used instead of the
  // caller's reference.
  StartedMultipartCopy out{std::make_shared<const CopyJob>(job_in), *planned, {}, {}, false};
  auto start_op = start_or_resume_multipart_copy(*out.job, out.plan, journal, control, clock);
  auto started = co_await std::move(start_op);
  if (!started) co_return std::unexpected(std::move(started.error()));
  out.finished = std::move(started->kept);
  out.resumed = started->resumed;
  // Dereferenced without a check because a successful start leaves the id in the journal, for a
  // new upload as for a resumed one.
  out.upload_id = *journal.header.upload_id;
  // Parts of an earlier run are counted once, here; the loop adds only those it finishes itself.
  // The 64-bit zero fixes the type of the sum, since a plain 0 would add up in int and fail past 2
  // GiB.
  progress.add(std::accumulate(out.finished.begin(), out.finished.end(), std::uint64_t{0},
                               [](std::uint64_t sum, const JournalPart& p) { return sum + p.bytes; }));
  co_return out;
}

asio::awaitable<std::expected<CopyOutcome, CoreError>> server_side_multipart_copy(
    const CopyJob& job_in, std::uint64_t part_size, TransferJournal& journal, TransferControl& control,
    ProgressState& progress, async::Clock& clock) {
  auto begin_op = begin_multipart_copy(job_in, part_size, journal, control, progress, clock);
  auto started = co_await std::move(begin_op);
  if (!started) co_return std::unexpected(std::move(started.error()));
  const auto job = started->job;
  const PartPlan plan = started->plan;
  std::vector<JournalPart> finished = std::move(started->finished);
  const std::string upload_id = started->upload_id;

  // The true makes a part's bytes count when it finishes, as none of them pass through here. The
  // loop holds the finished list by reference: it goes in with the resumed parts and comes out
  // with those the completion needs.
  CopyPartLoop loop{plan, job->parts_in_flight, true, "copy part", journal, control, progress, finished};
  // Job and upload id are captured by value because a part task may outlive this frame's loop;
  // control and clock are references and must outlive the tasks.
  auto task = [job, upload_id, &control, &clock](
                  std::uint32_t n, std::uint64_t first,
                  std::uint64_t length) -> asio::awaitable<std::expected<JournalPart, CoreError>> {
    // Called again for each try, so it copies the upload id every time instead of moving it.
    // upload_part_copy_once takes the job by reference, and the shared pointer captured here keeps
    // that job alive during the request.
    auto attempt = [job, upload_id, n, first, length] {
      return upload_part_copy_once(*job, upload_id, n, first, length);
    };
    auto op = run_part_with_retry(TransferStep::UploadPartCopy, control, clock, attempt);
    co_return co_await std::move(op);
  };
  auto loop_op = run_copy_parts(loop, task);
  auto parts_done = co_await std::move(loop_op);
  // No co_await on a quit's path: a cancelled coroutine throws at each one.
  if (!parts_done && keep_multipart_copy(parts_done.error(), *job, control))
    co_return std::unexpected(std::move(parts_done.error()));
  // Reached with success or with an error that does not keep the upload, so finish_multipart_copy
  // either completes or aborts. An error that keeps it has returned above, because awaiting even
  // this call would throw on a quit.
  auto finish_op = finish_multipart_copy(std::move(parts_done), *job, *started, finished, control, clock);
  co_return co_await std::move(finish_op);
}

}  // namespace qv::transfer
