/*
 * Sends one file as a multipart upload that a later run can resume, with the journal as its
 * memory. run_multipart_upload plans the parts, has the saved upload resumed or a new one created,
 * lets run_part_loop send what is missing, checks that the source is unchanged and then completes
 * the upload. Part tasks run side by side and report through a shared PartBoard, which the loop
 * drains one outcome at a time. From the loop on, a throttled or network error leaves the upload
 * open for a retry, while other errors abort it.
 */
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <exception>
#include <mutex>
#include <numeric>
#include <set>

#include "base/async/notify.h"
#include "base/async/task_set.h"
#include "core/aws/error_mapping.h"
#include "core/log/log.h"
#include "core/browse/s3_times.h"
#include "core/transfer/journal_retire.h"
#include "core/transfer/journal_store.h"
#include "core/transfer/multipart_abort.h"
#include "core/transfer/multipart_complete.h"
#include "core/transfer/multipart_part.h"
#include "core/transfer/multipart_resume.h"
#include "core/transfer/part_retry.h"
#include "core/transfer/progress_state.h"
#include "core/transfer/source_snapshot.h"
#include "core/transfer/transfer_control.h"
#include "core/transfer/upload_steps.h"
#include "platform/aws/retry_policy.h"
#include "platform/aws/s3_multipart.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

// Decides the fate of an upload after a failure: on true it stays open and its journal can resume
// it, on false run_multipart_upload aborts it.
bool transient(const CoreError& e) {
  return e.kind() == CoreErrorKind::Throttled || e.kind() == CoreErrorKind::Network;
}

// Leaves `resumed` unset; run_multipart_upload fills it in just before completion.
MultipartTarget target_of(const UploadJob& job, std::string upload_id) {
  return MultipartTarget{job.client,        job.bucket,         job.key,     std::move(upload_id), job.size,
                         job.expected_etag, job.allow_overwrite, job.checksum};
}

// What a part task hands back to the run; the run alone touches the journal.
struct PartOutcome {
  std::expected<JournalPart, CoreError> result;
  std::optional<std::string> join_failure;  // the task itself failed
};

// The one meeting point of the part tasks and the run. `mutex` guards `finished`, and tasks hold
// the board by shared_ptr, so posting stays valid even if the run's own frame is gone.
struct PartBoard {
  std::mutex mutex;
  std::deque<PartOutcome> finished;
  async::Notify wake;

  void post(PartOutcome outcome) {
    {
      std::lock_guard lock(mutex);
      finished.push_back(std::move(outcome));
    }
    // Notified after the lock is released, so the woken run does not at once block on the mutex.
    wake.notify_one();
  }
};

asio::awaitable<void> part_task(std::shared_ptr<PartBoard> board, std::shared_ptr<const UploadJob> job, PartToSend part,
                                TransferControl& control, async::Clock& clock) {
  // Starts out as an error, so a task that throws before it has an answer can never look like a
  // sent part.
  PartOutcome outcome{std::unexpected(CoreError::internal("An upload part could not be sent.")), std::nullopt};
  try {
    auto op = upload_part_with_retry(*job, std::move(part), control, clock);
    outcome.result = co_await std::move(op);
  } catch (const std::exception& e) {
    outcome.join_failure = e.what();
  } catch (...) {
    outcome.join_failure = "unknown failure";
  }
  // Reached after success, a returned error and an exception alike. The run counts one outcome for
  // each part it spawned, and a task that posted nothing would leave it waiting for ever.
  board->post(std::move(outcome));
}

struct CreatedUpload {
  std::string upload_id;
  // When the first attempt went out, if an attempt before the answered one may have opened an
  // upload too.
  std::optional<async::Clock::WallTime> doubled_since;
};

// Opens a new upload, with retries, and remembers whether an attempt may have taken effect without
// its answer arriving. If attempt 1 is lost that way and attempt 2 is answered, the id is from
// attempt 2 and doubled_since is the time of attempt 1. If no attempt is in doubt, doubled_since
// stays empty and no clean-up follows.
asio::awaitable<std::expected<CreatedUpload, CoreError>> create_upload(const UploadJob& job, TransferControl& control,
                                                                       async::Clock& clock) {
  std::optional<async::Clock::WallTime> first;
  bool doubled = false;
  auto attempt = [&job, &clock, &first, &doubled]() -> asio::awaitable<std::expected<std::string, CoreError>> {
    // Set once and kept over the retries, because the stray upload may date from the very first
    // attempt.
    if (!first) first = clock.wall_now();
    aws::s3::CreateMultipartUploadRequest request;
    request.bucket = job.bucket;
    request.key = job.key;
    request.checksum_algorithm = std::string(upload_checksum_algorithm(job.checksum));
    // The service stores whole-object values only for the CRC families.
    request.checksum_type = job.checksum == UploadChecksum::SHA256 ? "COMPOSITE" : "FULL_OBJECT";
    auto op = aws::s3::create_multipart_upload(*job.client.client, std::move(request));
    auto answer = co_await std::move(op);
    if (!answer) {
      // Once true it stays true: a later clean answer does not undo an upload that an earlier
      // attempt may have opened. The SDK's own hidden retries count too, through
      // earlier_attempt_may_have_applied.
      doubled = doubled || answer.error().retry.earlier_attempt_may_have_applied ||
                aws::may_have_been_applied(answer.error());
      co_return std::unexpected(
          aws_errors::map_s3_sdk_error("CreateMultipartUpload", answer.error(), {.bucket = job.bucket, .key = job.key}));
    }
    doubled = doubled || answer->retry.earlier_attempt_may_have_applied;
    if (answer->upload_id.empty())
      co_return std::unexpected(CoreError::internal("The service did not return an upload id."));
    co_return std::move(answer->upload_id);
  };
  auto op = run_part_with_retry(TransferStep::CreateMultipart, control, clock, attempt);
  auto id = co_await std::move(op);
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_return CreatedUpload{std::move(*id), doubled ? first : std::nullopt};
}

// The uploads of the key that attempts with lost answers opened: started since the first
// attempt (to the second the service reports, less one for the clocks), not the one used and
// named by no journal. Best effort: one left behind is only storage until lifecycle rules reap it.
asio::awaitable<void> abort_doubled_uploads(const UploadJob& job, const std::string& used,
                                            async::Clock::WallTime since, std::filesystem::path journal_dir) {
  // Uploads that a journal in this folder still relies on. Aborting one of them would destroy the
  // progress of another transfer of the same key.
  std::set<std::string> named;
  auto journals_op = list_journals_in(std::move(journal_dir));
  for (const ListedJournal& listed : co_await std::move(journals_op))
    if (listed.header.upload_id) named.insert(*listed.header.upload_id);
  // Rounds down to the whole second and takes one more off. A first attempt at 5.7 s gives 5000 -
  // 1000 = 4000 ms, so an upload reported as started at 5 s, or at 4 s by a slower clock, still
  // counts.
  const std::int64_t since_ms =
      std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count() * 1000 - 1000;
  // Bounds the clean-up, so a key with very many open uploads cannot hold up the transfer without
  // end.
  constexpr int kMaxPages = 10;
  aws::s3::ListMultipartUploadsRequest request;
  request.bucket = job.bucket;
  // A prefix also matches longer keys: "logs/a" brings "logs/ab" too. Hence the exact comparison
  // below and the early return at the first key that sorts after ours.
  request.prefix = job.key;
  for (int page = 0; page < kMaxPages; ++page) {
    auto op = aws::s3::list_multipart_uploads(*job.client.client, request);
    auto listed = co_await std::move(op);
    if (!listed) {
      const CoreError e = aws_errors::map_s3_sdk_error("ListMultipartUploads", listed.error(),
                                                       {.bucket = job.bucket, .key = job.key});
      QV_INFO(kUploadTarget, "could not list the uploads a lost CreateMultipartUpload answer may have opened",
              log::field("bucket", job.bucket), log::field("kind", core_error_kind_name(e.kind())));
      co_return;
    }
    for (const aws::s3::OpenUploadEntry& open : listed->uploads) {
      if (open.key > job.key) co_return;  // listed in key order: past ours
      if (open.key != job.key || open.upload_id == used || named.contains(open.upload_id)) continue;
      const auto started = browse::iso8601_millis(open.initiated);
      // An upload whose start time cannot be read is left alone, since it might be older than this
      // run.
      if (!started || *started < since_ms) continue;
      QV_INFO(kUploadTarget, "aborting a multipart upload that a CreateMultipartUpload with a lost answer opened",
              log::field("bucket", job.bucket));
      auto abort_op = abort_multipart_upload(*job.client.client, job.bucket, job.key, open.upload_id);
      (void)co_await std::move(abort_op);
    }
    if (!listed->is_truncated) co_return;
    // Both markers are needed to go on, since the uploads of a single key can span two pages.
    request.key_marker = listed->next_key_marker;
    request.upload_id_marker = listed->next_upload_id_marker;
  }
}

struct StartedUpload {
  std::vector<JournalPart> kept;
  bool resumed = false;  // the saved upload, not one this run created
};

// Keeps the saved upload when the service still has it; starts a new one when it is gone.
// The kept parts, or the error that ends the run with the upload left as it was.
asio::awaitable<std::expected<StartedUpload, CoreError>> resume_or_create(const UploadJob& job,
                                                                                    const PartPlan& plan,
                                                                                    TransferJournal& journal,
                                                                                    TransferControl& control,
                                                                                    async::Clock& clock) {
  if (journal.header.upload_id) {
    const std::string saved = *journal.header.upload_id;
    const MultipartTarget target = target_of(job, saved);  // outlives the awaited call
    auto op = reconcile_listed_parts(target, plan, control, clock);
    auto kept = co_await std::move(op);
    if (kept) {
      QV_INFO(kUploadTarget, "resuming a multipart upload", log::field("bucket", job.bucket),
              log::field("parts", kept->size()), log::field("of", plan.part_count));
      // Say the journal lists parts 1 to 3 but `kept` comes back with 1 and 2. The journal is
      // rewritten with those two, and part 3 is sent and journalled again.
      if (journal.parts != *kept) {
        // Lines the service does not back would make later appends of those parts no-ops.
        journal.parts = *kept;
        auto rewrite_op = rewrite_transfer_journal(journal);
        auto rewritten = co_await std::move(rewrite_op);
        // The upload is not aborted here: it is still intact at the service, and a later run can
        // reconcile it anew.
        if (!rewritten) co_return std::unexpected(std::move(rewritten.error()));
      }
      co_return StartedUpload{std::move(*kept), true};
    }
    // Only an upload the service no longer knows is replaced; a cancel, a refusal or a
    // transient failure leave it to a later run.
    if (kept.error().kind() != CoreErrorKind::NoSuchKey) co_return std::unexpected(std::move(kept.error()));
    QV_INFO(kUploadTarget, "the saved multipart upload is gone; starting a new one", log::field("bucket", job.bucket),
            log::field("kind", core_error_kind_name(kept.error().kind())));
    auto abort_op = abort_multipart_upload(*job.client.client, job.bucket, job.key, saved);
    (void)co_await std::move(abort_op);
  }
  auto create_op = create_upload(job, control, clock);
  auto created = co_await std::move(create_op);
  if (!created) co_return std::unexpected(std::move(created.error()));
  const std::string& id = created->upload_id;
  // Cleared before the new id is recorded, so that no part of the old upload stands under the new
  // one.
  journal.parts.clear();
  auto record_op = journal_record_upload_id(journal, id);
  auto recorded = co_await std::move(record_op);
  // Done after the id was recorded, and even if recording failed. `id` is passed along so that the
  // upload in use is spared in both cases.
  if (created->doubled_since) {
    auto extra_op = abort_doubled_uploads(job, id, *created->doubled_since, journal.path().parent_path());
    co_await std::move(extra_op);
  }
  // An upload whose id is not in the journal could not be found by a later run, so it is aborted
  // rather than left holding storage.
  if (!recorded) {
    auto abort_op = abort_multipart_upload(*job.client.client, job.bucket, job.key, id);
    if (!co_await std::move(abort_op))
      QV_WARN(kUploadTarget, "a multipart upload could neither be journalled nor aborted; its parts will remain until "
              "the bucket's lifecycle rules reap them", log::field("bucket", job.bucket));
    co_return std::unexpected(std::move(recorded.error()));
  }
  co_return StartedUpload{};
}

// What run_part_loop works on, mostly references into the frame of run_multipart_upload, which
// must stay alive until the loop returns. `finished` begins with the kept parts and grows as parts
// arrive, while parts_sent counts just those sent by this run.
struct PartLoop {
  const std::shared_ptr<const UploadJob>& job;
  const PartPlan& plan;
  const std::string& upload_id;
  TransferJournal& journal;
  TransferControl& control;
  ProgressState& progress;
  async::Clock& clock;
  std::vector<JournalPart>& finished;
  std::uint32_t parts_sent = 0;
};

// Cancelling alone is not enough. The tasks use `control` and `clock` by reference, and the caller
// may abort the upload next, so they must have ended before the loop returns.
asio::awaitable<void> stop_parts(async::TaskSet& parts) {
  parts.cancel_all();
  auto waited = co_await parts.wait_all();
  (void)waited;
}

// Sends each part not yet in `finished`, keeping up to `limit` tasks running. Each round fills the
// free places, waits for one outcome and records it. With 5 parts, parts 1 and 3 kept and a limit
// of 2, it starts 2 and 4, and 5 goes out once either is done. Every error found while tasks may
// be running passes through stop_parts first.
asio::awaitable<std::expected<void, CoreError>> run_part_loop(PartLoop& run) {
  std::deque<std::uint32_t> pending;
  {
    std::set<std::uint32_t> done;
    for (const auto& p : run.finished) done.insert(p.part);
    for (std::uint32_t n = 1; n <= run.plan.part_count; ++n)
      if (!done.contains(n)) pending.push_back(n);
  }
  // At least 1: with 0 no part would ever be spawned and the loop would spin without progress.
  const std::uint64_t limit = std::max<std::uint64_t>(run.job->parts_in_flight, 1);
  auto board = std::make_shared<PartBoard>();
  async::TaskSet parts(co_await asio::this_coro::executor);
  std::uint64_t in_flight = 0;
  for (;;) {
    // The checkpoint is awaited only with nothing in flight, so a pause lets running parts finish
    // and be recorded first. It comes before the test for pending parts, so an error from it still
    // stops a run whose last part is done.
    if (in_flight == 0) {
      auto gate = co_await transfer_checkpoint(run.control);
      if (!gate) co_return std::unexpected(std::move(gate.error()));
      if (pending.empty()) co_return std::expected<void, CoreError>{};
    }
    while (in_flight < limit && !run.control.paused.load() && !run.control.cancelled.load() && !pending.empty()) {
      const std::uint32_t n = pending.front();
      pending.pop_front();
      if (n == 0 || n > run.plan.part_count || run.plan.offset(n) > run.plan.total_bytes) {
        co_await stop_parts(parts);
        co_return std::unexpected(CoreError::internal("Invalid part number in the upload plan."));
      }
      parts.spawn(part_task(board, run.job, PartToSend{run.upload_id, n, run.plan.offset(n), run.plan.length(n)},
                            run.control, run.clock));
      ++in_flight;
    }
    // A pause or cancel set just after the checkpoint can keep the fill loop from starting
    // anything. Going round again is needed then, as no task exists that could wake the wait
    // below.
    if (in_flight == 0) continue;
    PartOutcome outcome{std::unexpected(CoreError::internal("An upload part could not be sent.")), std::nullopt};
    // The queue is looked at before each wait and again after each wake, so a wake by itself is
    // never taken for an outcome. The lock is held only for the look, never across the co_await.
    for (;;) {
      {
        std::lock_guard lock(board->mutex);
        if (!board->finished.empty()) {
          outcome = std::move(board->finished.front());
          board->finished.pop_front();
          break;
        }
      }
      auto woke = co_await board->wake.wait();
      (void)woke;
    }
    --in_flight;
    if (outcome.join_failure) {
      QV_ERROR(kUploadTarget, "an upload part task failed", log::field("join", *outcome.join_failure));
      co_await stop_parts(parts);
      co_return std::unexpected(CoreError::internal("An upload part could not be sent."));
    }
    if (!outcome.result) {
      co_await stop_parts(parts);
      co_return std::unexpected(std::move(outcome.result.error()));
    }
    JournalPart part = std::move(*outcome.result);
    // Credited as soon as the service has the part. The journal line follows, and only a
    // journalled part joins `finished`; if the append fails, the run ends with that error.
    credit_progress(run.progress, part.bytes, run.plan.total_bytes);
    auto append_op = append_journal_part(run.journal, part);
    auto appended = co_await std::move(append_op);
    if (!appended) {
      co_await stop_parts(parts);
      co_return std::unexpected(std::move(appended.error()));
    }
    run.finished.push_back(std::move(part));
    ++run.parts_sent;
    // Does not wait for the remaining parts after a cancel. With none in flight, the checkpoint at
    // the top of the loop takes over.
    if (in_flight > 0 && run.control.cancelled.load()) {
      co_await stop_parts(parts);
      co_return std::unexpected(transfer_cancelled_error());
    }
  }
}

// The result of the abort is dropped on purpose: the caller returns the error that led here, which
// says more than a failed clean-up would.
asio::awaitable<void> give_up_upload(const UploadJob& job, const std::string& upload_id) {
  auto op = abort_multipart_upload(*job.client.client, job.bucket, job.key, upload_id);
  (void)co_await std::move(op);
}

}  // namespace

// Runs one upload from plan to completion. The journal must have been made with the same part size
// as the plan, and the journal, control, progress and clock must outlive the call. On success the
// result tells how many parts this run sent and how many there are: with 10 parts and 4 kept, 6
// and 10.
asio::awaitable<std::expected<UploadResult, CoreError>> run_multipart_upload(const UploadJob& job_in,
                                                                            TransferJournal& journal,
                                                                            TransferControl& control,
                                                                            ProgressState& progress,
                                                                            async::Clock& clock) {
  auto planned = plan_upload_parts(job_in.size, job_in.part_size);
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  const PartPlan plan = *planned;
  // Part numbers stand for byte ranges only together with the part size. Resuming under another
  // size would join ranges that overlap or leave gaps.
  if (journal.header.part_size != plan.part_size)
    co_return std::unexpected(CoreError::internal("The upload plan does not match the saved progress."));
  // Shared with the part tasks, which may outlive a run that is itself stopped.
  auto job = std::make_shared<const UploadJob>(job_in);

  auto start_op = resume_or_create(*job, plan, journal, control, clock);
  auto started = co_await std::move(start_op);
  // No abort here: resume_or_create has already settled what becomes of the upload, and a saved
  // one may have to stay open.
  if (!started) co_return std::unexpected(std::move(started.error()));
  std::vector<JournalPart> finished = std::move(started->kept);
  // Set by now, either found in the journal or recorded by resume_or_create.
  const std::string upload_id = *journal.header.upload_id;
  // Kept parts count from the start: three parts of 8 MiB put a resumed upload at 24 MiB before
  // anything is sent.
  credit_progress(progress,
                  std::accumulate(finished.begin(), finished.end(), std::uint64_t{0},
                                  [](std::uint64_t sum, const JournalPart& p) { return sum + p.bytes; }),
                  plan.total_bytes);

  PartLoop loop{job, plan, upload_id, journal, control, progress, clock, finished};
  auto loop_op = run_part_loop(loop);
  auto looped = co_await std::move(loop_op);
  if (!looped) {
    if (transient(looped.error())) {
      QV_INFO(kUploadTarget, "keeping the multipart upload open for a retry", log::field("bucket", job->bucket),
              log::field("kind", core_error_kind_name(looped.error().kind())));
    } else {
      co_await give_up_upload(*job, upload_id);
    }
    co_return std::unexpected(std::move(looped.error()));
  }
  // Parts are added as they finish, perhaps 2, 1, 3, but S3 takes the list for completion only in
  // ascending part order.
  std::stable_sort(finished.begin(), finished.end(),
                   [](const JournalPart& a, const JournalPart& b) { return a.part < b.part; });

  // Taken after the last part was read and before completion, because the parts were read at
  // different times. A file changed in between could give an object that mixes old and new
  // content.
  auto snap_op = snapshot_source_file(job->local_path);
  auto now = co_await std::move(snap_op);
  // A placeholder: each branch below replaces it.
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
    // `finished` is moved from here although `loop` still refers to it; after this only
    // loop.parts_sent is read.
    auto complete_op = complete_multipart_with_retry(target, std::move(finished), control, clock);
    completed = co_await std::move(complete_op);
  }
  if (!completed) {
    // After a throttled or network failure the parts stay with the service and in the journal, so
    // a later run can go straight to completion.
    if (!transient(completed.error())) co_await give_up_upload(*job, upload_id);
    co_return std::unexpected(std::move(completed.error()));
  }
  co_return UploadResult{std::move(completed->etag), loop.parts_sent, plan.part_count};
}

}  // namespace qv::transfer
