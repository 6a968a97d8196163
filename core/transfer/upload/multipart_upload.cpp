/*
 * Carries a file to the bucket as a multipart upload that a later run can pick up again. It plans
 * the parts, opens or resumes the upload through the journal, sends the parts the journal does not
 * list yet, checks that the source is still the planned file, and then completes. The journal
 * header supplies the upload id, and the list of finished parts passes from the start through the
 * part loop to the completion. A throttled or network failure, or a quit while parts are sent,
 * leaves the upload open; other failures after the start abort it.
 */
#include <numeric>
#include <string>

#include "core/log/log.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/journal/multipart_abort.h"
#include "core/transfer/upload/multipart_complete.h"
#include "core/transfer/upload/multipart_part.h"
#include "core/transfer/upload/multipart_start.h"
#include "core/transfer/upload/part_loop.h"
#include "core/transfer/upload/source_snapshot.h"
#include "core/transfer/upload/upload_steps.h"
#include "platform/aws/s3/s3_multipart.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

// These two kinds decide, both after the part loop and after the completion, that the upload stays
// open for a later run. Adding a kind here keeps uploads that are aborted today.
bool transient(const CoreError& e) {
  return e.kind() == CoreErrorKind::Throttled || e.kind() == CoreErrorKind::Network;
}

// Leaves `resumed` at false, so a caller that goes on to complete the upload has to set it from
// the start's answer.
MultipartTarget target_of(const UploadJob& job, std::string upload_id) {
  return MultipartTarget{job.client,        job.bucket,          job.key,     std::move(upload_id), job.size,
                         job.expected_etag, job.allow_overwrite, job.checksum};
}

// The abort's own result is dropped, so callers still report the error that made them give up.
asio::awaitable<void> give_up_upload(const UploadJob& job, const std::string& upload_id) {
  auto op = abort_multipart_upload(*job.client.client, job.bucket, job.key, upload_id);
  (void)co_await std::move(op);
}

}  // namespace

asio::awaitable<std::expected<UploadResult, CoreError>> run_multipart_upload(const UploadJob& job_in,
                                                                             TransferJournal& journal,
                                                                             TransferControl& control,
                                                                             ProgressState& progress,
                                                                             async::Clock& clock) {
  auto planned = plan_upload_parts(job_in.size, job_in.part_size);
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  const PartPlan plan = *planned;
  // Journalled part numbers mean the same bytes only under the same part size: part 3 starts at 16
  // MiB with 8 MiB parts, but at 32 MiB with 16 MiB parts. Resuming across such a change would
  // assemble a corrupt object.
  if (journal.header.part_size != plan.part_size)
    co_return std::unexpected(CoreError::internal("The upload plan does not match the saved progress."));
  // Shared with the part tasks, which may outlive a run that is itself stopped.
  auto job = std::make_shared<const UploadJob>(job_in);

  const MultipartTarget start_target = target_of(*job, std::string());
  aws::s3::CreateMultipartUploadRequest create;
  create.bucket = job->bucket;
  create.key = job->key;
  create.checksum_algorithm = std::string(upload_checksum_algorithm(job->checksum));
  // The service stores whole-object values only for the CRC families.
  create.checksum_type = job->checksum == UploadChecksum::SHA256 ? "COMPOSITE" : "FULL_OBJECT";
  // Holds references to `start_target` and `plan`, so both must stay named locals until the start
  // has been awaited.
  const MultipartStart start{start_target,
                             plan,
                             TransferStep::CreateMultipart,
                             std::move(create),
                             {kUploadTarget, "resuming a multipart upload", "CreateMultipartUpload",
                              "a multipart upload could neither be journalled nor aborted; its parts will remain "
                              "until the bucket's lifecycle rules reap them"}};
  auto start_op = start_or_resume_multipart(start, journal, control, clock);
  auto started = co_await std::move(start_op);
  if (!started) co_return std::unexpected(std::move(started.error()));
  std::vector<JournalPart> finished = std::move(started->kept);
  // The dereference relies on a successful start having put the id in the header. The copy gives
  // the part tasks an id that does not depend on the journal.
  const std::string upload_id = *journal.header.upload_id;
  // Parts kept from an earlier run count at once: two kept parts of 8 MiB credit 16 MiB before
  // anything is sent. The 64-bit seed matters, because a plain 0 would make the running sum an
  // int.
  credit_progress(progress,
                  std::accumulate(finished.begin(), finished.end(), std::uint64_t{0},
                                  [](std::uint64_t sum, const JournalPart& p) { return sum + p.bytes; }),
                  plan.total_bytes);

  // Counts this run's parts only. With five parts planned and two kept, the result reports 3 sent
  // of 5.
  std::uint32_t parts_sent = 0;
  // `finished` is lent by reference: the kept parts tell the loop what to skip, and newly
  // journalled ones are appended to it. The callback may use locals by reference because the loop
  // calls it itself, never a part task.
  PartLoop loop{plan,
                job->parts_in_flight,
                journal,
                control,
                finished,
                [&progress, &plan, &parts_sent](const JournalPart& part) {
                  credit_progress(progress, part.bytes, plan.total_bytes);
                  ++parts_sent;
                },
                {kUploadTarget, "an upload part task failed", "", "An upload part could not be sent.",
                 "Invalid part number in the upload plan."}};
  // The coroutine reads its captures from the closure, which the loop keeps alive by sharing it
  // with its tasks. `control` and `clock` are only borrowed, which holds because the loop waits
  // for its tasks before it returns.
  auto task = [job, upload_id, &control, &clock](
                  std::uint32_t n, std::uint64_t first,
                  std::uint64_t length) -> asio::awaitable<std::expected<JournalPart, CoreError>> {
    auto op = upload_part_with_retry(*job, PartToSend{upload_id, n, first, length}, control, clock);
    co_return co_await std::move(op);
  };
  auto loop_op = run_part_loop(loop, task);
  auto looped = co_await std::move(loop_op);
  if (!looped) {
    // Cancelled without the user's cancel is a quit: the upload resumes at the next start.
    const bool quit = looped.error().kind() == CoreErrorKind::Cancelled && !control.cancel_token.is_cancelled();
    // A user's cancel is also of kind Cancelled, but with the token set `quit` is false and the
    // upload is aborted.
    if (transient(looped.error()) || quit) {
      QV_INFO(kUploadTarget, "keeping the multipart upload open for a retry", log::field("bucket", job->bucket),
              log::field("kind", core_error_kind_name(looped.error().kind())));
    } else {
      // The loop has stopped its running parts by now, so no part of this run can still arrive
      // after the abort.
      co_await give_up_upload(*job, upload_id);
    }
    co_return std::unexpected(std::move(looped.error()));
  }
  // Parts are appended as they finish, for example 1, 2, 4, 3, while S3 requires the completion to
  // list them in ascending order.
  std::stable_sort(finished.begin(), finished.end(),
                   [](const JournalPart& a, const JournalPart& b) { return a.part < b.part; });

  // Taken after the last part and before the completion, since parts read before and after an edit
  // would mix two versions of the file, and completing is what makes the object visible.
  auto snap_op = snapshot_source_file(job->local_path);
  auto now = co_await std::move(snap_op);
  // Only a starting value; each of the three branches below replaces it.
  std::expected<CompletedObject, CoreError> completed = std::unexpected(CoreError::internal(""));
  if (!now) {
    completed = std::unexpected(std::move(now.error()));
  } else if (!same_source(job->snapshot, *now)) {
    QV_WARN(kUploadTarget, "the file changed while it was being uploaded; the upload was abandoned",
            log::field("bucket", job->bucket));
    completed = std::unexpected(source_changed_error(job->local_path));
  } else {
    MultipartTarget target = target_of(*job, upload_id);
    target.resumed = started->resumed;
    auto complete_op = complete_multipart_with_retry(target, std::move(finished), control, clock);
    completed = co_await std::move(complete_op);
  }
  if (!completed) {
    // When the upload is kept, its parts are already journalled, so the next run finds nothing
    // left to send and goes straight on to the source check and completion.
    if (!transient(completed.error())) co_await give_up_upload(*job, upload_id);
    co_return std::unexpected(std::move(completed.error()));
  }
  co_return UploadResult{std::move(completed->etag), parts_sent, plan.part_count};
}

}  // namespace qv::transfer
