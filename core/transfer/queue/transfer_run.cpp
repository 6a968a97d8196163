/*
 * Takes one row through a single attempt and reports how it ended, leaving the final state to the
 * task. run_transfer_once settles the destination, makes sure of a slot, looks at the source,
 * opens the journal and calls the engine; what the stages find travels in a Prepared. The order
 * matters: the verdict fixes the target and key the journal is planned with, and the journal must
 * be open before the engine runs. A source can be read either as a step of its own or inside the
 * journal's open job, through UploadStart. Errors return at once, while progress, verification and
 * move outcomes go straight to the queue.
 */
#include "core/transfer/queue/transfer_run.h"

#include <boost/asio/this_coro.hpp>

#include "core/clock/clock.h"
#include "core/log/log.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/control/transfer_limit.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/journal/journal_index.h"
#include "core/transfer/journal/journal_retire.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/destination_check.h"
#include "core/transfer/queue/journal_open_starts.h"
#include "core/transfer/queue/progress_ticks.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_engines.h"
#include "core/transfer/queue/transfer_plan.h"
#include "core/transfer/queue/transfer_task.h"
#include "core/transfer/upload/source_snapshot.h"
#include "core/transfer/upload/upload_steps.h"
#include "platform/aws/s3/aws_request.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTransferRunTarget = "quorvane_core::transfer::queue";

// The run's requests go through clients that its cancel stops, so a request the server holds
// ends at once.
s3::S3ClientHandle stopped_by(s3::S3ClientHandle handle, const TransferControl& control) {
  // Only this handle's pointer is replaced; the client it was built from is left as it was for
  // whoever else holds it.
  handle.client = std::make_shared<const aws::AwsClient>(handle.client->stopped_by(control.requests));
  return handle;
}

struct EngineResult {
  // Empty means the engine succeeded; run_transfer_once tests this before it removes the journal.
  std::optional<CoreError> error;
  std::optional<TransferVerification> verification;
  std::optional<CopyFailure> copy_failure;
};

// What the engine needs beyond the row: the verdict and the source.
struct Prepared {
  // Its target, not the row's, is the one the journal is planned with and the engine is chosen by.
  ProceedVerdict verdict;
  // Set for an upload before the engine runs, on both ways of taking it; run_engine dereferences
  // it unchecked.
  std::optional<SourceSnapshot> snapshot;
  // Set for copies and moves, either by the resume of a move or after the slot is held. The
  // destination client below is likewise theirs alone.
  std::optional<CopySourceHead> head;
  std::optional<s3::S3ClientHandle> destination_client;
  std::shared_ptr<std::string> first_body;        // a small upload's bytes, read with its snapshot
  std::shared_ptr<DownloadAhead> download_ahead;  // a small download's start, made with its journal
};

// Called twice for a small download, once to start it with the journal and once for the engine, so
// both work from the same facts. The started part itself is not set here; run_engine adds it.
DownloadJob download_job_of(const TransferContext& context, const RunInputs& in, const ProceedVerdict& verdict,
                            const DownloadTarget& download) {
  const auto& facts = verdict.facts;
  DownloadJob job;
  job.client = in.client;
  job.bucket = in.view.bucket;
  job.key = in.view.key;
  job.folder = download.folder;
  job.destination = download.file;
  job.overwrite_confirmed = verdict.overwrite;
  // The file the overwrite was confirmed for is described by size and modification time. An
  // unknown size stays empty, since 0 would describe an empty file.
  if (verdict.overwrite && facts) {
    std::optional<std::uint64_t> size;
    if (facts->existing_size) size = static_cast<std::uint64_t>(*facts->existing_size);
    job.confirmed_destination = ConfirmedDestination{size, facts->existing_modified};
  }
  job.expected_etag = download.expected_etag;
  job.expected_checksum = download.expected_checksum;
  job.size = download.size;
  job.ranges_in_flight = context.parts_in_flight;
  return job;
}

// Picks the engine by the verdict's target and turns its answer into an EngineResult.
// Preconditions by kind: an upload needs p.snapshot, a copy or move needs p.head and
// p.destination_client.
asio::awaitable<EngineResult> run_engine(TransferContext& context, const RunInputs& in, const Prepared& p,
                                         TransferJournal& journal, ProgressState& progress) {
  TransferEngines& engines = *context.engines;
  TransferControl& control = *in.control;
  const auto& facts = p.verdict.facts;
  EngineResult out;
  if (const auto* upload = std::get_if<UploadTarget>(&p.verdict.target)) {
    UploadJob job;
    job.snapshot = *p.snapshot;
    job.client = in.client;
    job.bucket = in.view.bucket;
    job.key = p.verdict.upload_key;
    job.local_path = upload->source;
    // The version the destination check saw, or none when the verdict carries no facts, as with a
    // destination where it had nothing to report.
    job.expected_etag = facts ? facts->etag : std::nullopt;
    job.size = upload->size;
    job.parts_in_flight = context.parts_in_flight;
    job.allow_overwrite = p.verdict.overwrite;
    // A configured byte that names no checksum falls back to CRC32 instead of failing the upload.
    job.checksum = upload_checksum_from_byte(context.upload_checksum).value_or(UploadChecksum::CRC32);
    // Stays null when the snapshot was taken as a separate step, because only UploadStart reads
    // the bytes.
    job.first_body = p.first_body;
    auto done = co_await engines.upload(std::move(job), journal, control, progress);
    if (!done) out.error = std::move(done.error());
  } else if (const auto* download = std::get_if<DownloadTarget>(&p.verdict.target)) {
    DownloadJob job = download_job_of(context, in, p.verdict, *download);
    job.ahead = p.download_ahead;
    auto done = co_await engines.download(std::move(job), journal, control, progress);
    if (done) {
      set_transfer_verification(*context.queue, in.transfer_id, verification_of(done->verified_kind));
    } else {
      out.error = std::move(done.error());
    }
  } else {
    const auto& copy = std::get<CopyOrMoveTarget>(p.verdict.target);
    // Passes no stage and no refusal, so what an earlier attempt recorded is not taken for the
    // outcome of this one.
    set_move_outcome(*context.queue, in.transfer_id, std::nullopt, std::nullopt);
    CopyJob job;
    job.source_client = in.client;
    job.destination_client = *p.destination_client;
    job.source_bucket = in.view.bucket;
    job.source_key = in.view.key;
    job.destination_bucket = copy.destination.bucket;
    job.destination_key = copy.destination.key;
    job.route = copy.route;
    job.move = copy.move;
    job.head = *p.head;
    job.replace_etag = facts ? facts->etag : std::nullopt;
    job.overwrite = p.verdict.overwrite;
    job.parts_in_flight = context.parts_in_flight;
    // Allows one change of region per run. With a client for us-east-1 and a redirect to
    // eu-west-1, the loop runs once more with a eu-west-1 client; a second redirect leaves as the
    // run's error.
    bool followed = false;
    for (;;) {
      // The job is not moved from, unlike those of uploads and downloads, because a followed
      // redirect runs it again.
      auto done = co_await engines.copy_or_move(job, journal, control, progress);
      if (done) {
        set_transfer_verification(*context.queue, in.transfer_id, *done);
        break;
      }
      CopyFailure failure = std::move(done.error());
      const auto* redirect = failure.error.get_if<errors::RegionRedirect>();
      // Handles the destination bucket only; a redirect for the source bucket goes out as an error
      // and the task follows it. A redirect to the region already in use would just repeat the
      // same request, so it is not followed either.
      if (!followed && redirect && redirect->bucket == job.destination_bucket && redirect->region &&
          *redirect->region != job.destination_client.region) {
        followed = true;
        QV_INFO(kTransferRunTarget, "following a copy's destination bucket to its own region",
                log::field("bucket", job.destination_bucket), log::field("from", job.destination_client.region),
                log::field("to", *redirect->region));
        // The task compares a later redirect with this learned region before it follows one for
        // the destination.
        context.clients->remember_bucket_region(copy.destination.account_context_id, job.destination_bucket,
                                                *redirect->region);
        auto moved = context.clients->s3_client_for_region(copy.destination.account_context_id, *redirect->region,
                                                           s3::ClientKind::Transfer);
        if (!moved) {
          out.error = std::move(moved.error());
          break;
        }
        // A new client has to be tied to the control again, or a cancel would not stop the
        // requests sent through it.
        job.destination_client = stopped_by(std::move(*moved), control);
        continue;
      }
      if (copy.move) {
        // Recorded before the error reaches fail_transfer, which fills in the Copy stage only
        // where the row has none yet.
        set_move_outcome(*context.queue, in.transfer_id, failure.failed_at, failure.refusal);
        // At this stage the copy is already written, so the row keeps the source version it was
        // made from. If that was "a1" and the next attempt finds "b2", check_move_source_unchanged
        // refuses the move.
        if (failure.failed_at == MoveStage::DeleteSource)
          set_move_source_etag(*context.queue, in.transfer_id, job.head.etag);
        if (failure.verification) set_transfer_verification(*context.queue, in.transfer_id, *failure.verification);
      }
      out.error = std::move(failure.error);
      break;
    }
  }
  co_return out;
}

// The engine runs in this coroutine while the queue's reporter ticks its progress; once the
// engine returns the closing Progress takes the run off the reporter.
asio::awaitable<EngineResult> run_engine_with_progress(std::shared_ptr<TransferContext> context, const RunInputs& in,
                                                       const Prepared& p, TransferJournal& journal,
                                                       std::shared_ptr<ProgressState> progress) {
  // The first tick before the engine starts, so it shows the run before any byte moved.
  start_progress_ticks(context->queue, context->clock, co_await asio::this_coro::executor, in.transfer_id, progress);
  EngineResult result;
  // An exception becomes a flag instead of leaving the coroutine, so the closing progress below
  // goes out on either path and the reporter lets go of the run. The task still tells a quit from
  // a failure, because it asks about its own cancellation before it looks at the error.
  bool thrown = false;
  try {
    result = co_await run_engine(*context, in, p, journal, *progress);
  } catch (...) {
    thrown = true;
  }
  send_closing_progress(*context->queue, in.transfer_id, *progress);
  if (thrown) result.error = CoreError::internal("The transfer stopped unexpectedly.");
  co_return result;
}

// Refuses a source that is no longer the file the upload was planned with.
std::expected<void, CoreError> check_planned_source(const UploadTarget& upload, const SourceSnapshot& now) {
  // Without a planned snapshot there is nothing to compare with, and the file is accepted as it is
  // found.
  if (!upload.planned || same_source(*upload.planned, now)) return {};
  QV_WARN(kTransferRunTarget, "the source file is no longer the one that was planned",
          log::field("path", path_text(upload.source)),
          log::field("err", "the file at the path changed since the upload was queued"));
  return std::unexpected(source_changed_error(upload.source));
}

// An upload's snapshot, the check against its plan and a small file's bytes, taken in the job
// that opens its journal: the journal is planned with the file as it is now.
class UploadStart final : public JournalOpenSteps {
 public:
  UploadStart(std::shared_ptr<UploadStartSteps> engine, TransferView planned, UploadTarget target)
      : engine_(std::move(engine)), planned_(std::move(planned)), target_(std::move(target)) {}

  // Fails before the header is touched when the file can't be read or is not the planned one. On
  // success the header passed in is replaced whole, since run_transfer_once planned it without the
  // source's identity and with the size known at queueing.
  std::expected<void, CoreError> before_open(JournalHeader& header) override {
    auto now = engine_->snapshot(target_.source);
    if (!now) return std::unexpected(std::move(now.error()));
    if (auto same = check_planned_source(target_, *now); !same) return same;
    // Unplanned (a retried row): the file as it is now, its size included.
    target_.size = now->size;
    header = plan_transfer(planned_, target_, now->identity(), std::nullopt);
    // Moved only after the header took its identity from it, and set only on success, so a filled
    // snapshot means the check passed.
    snapshot = std::move(*now);
    return {};
  }
  // Relies on a successful before_open: the snapshot is dereferenced without a test.
  void after_open() override { first_body = engine_->first_body(target_.source, *snapshot); }

  // Read once the open's job has ended.
  std::optional<SourceSnapshot> snapshot;
  std::shared_ptr<std::string> first_body;

 private:
  std::shared_ptr<UploadStartSteps> engine_;
  // Carries the key the verdict chose, which can differ from the row's.
  TransferView planned_;
  // A copy of its own, so the size set in before_open does not reach the verdict;
  // run_transfer_once carries it over once the journal is open.
  UploadTarget target_;
};

// A move whose saved journal reached DeleteSource.
std::optional<MoveJournalState> saved_move_state(TransferContext& context, const RunInputs& in) {
  // The journal is looked up by a name made from a plan with neither source identity nor head, as
  // neither is known yet. The name must therefore not depend on them, or a move would never find
  // its saved journal.
  const JournalHeader plan = plan_transfer(in.view, in.target, std::nullopt, std::nullopt);
  const std::string name = context.journals->names.name(plan);
  // The index spares reading the disk for a name it rules out.
  if (!context.journals->index->may_exist(name)) return std::nullopt;
  auto saved = read_transfer_journal_file(context.journals->dir / name);
  // A journal that can't be read, or one that stopped at an earlier stage, counts as no saved
  // state, and the move goes through the usual destination check.
  if (!saved || saved->header.move_stage != MoveStage::DeleteSource) return std::nullopt;
  return MoveJournalState{saved->header.etag, saved->header.move_destination_etag};
}

}  // namespace

asio::awaitable<std::expected<RunOutcome, CoreError>> run_transfer_once(std::shared_ptr<TransferContext> context,
                                                                        RunInputs& in, TransferSlot& slot) {
  TransferQueue& queue = *context->queue;
  Prepared p;
  // The task builds fresh inputs from its own unwrapped client for each round, so these wrappings
  // do not pile up over the attempts.
  in.client = stopped_by(std::move(in.client), *in.control);
  const auto* copy = std::get_if<CopyOrMoveTarget>(&in.target);
  if (copy) {
    // Needed this early because the destination check below already sends requests with it.
    auto dest = context->clients->s3_client_for_bucket(copy->destination.account_context_id, copy->destination.bucket,
                                                       s3::ClientKind::Transfer);
    if (!dest) co_return std::unexpected(std::move(dest.error()));
    p.destination_client = stopped_by(std::move(*dest), *in.control);
  }

  std::optional<MoveJournalState> move_state;
  bool settled = false;
  if (copy && copy->move) {
    // Plain copies have no delete stage, so they have no such state to look for.
    move_state = saved_move_state(*context, in);
    if (move_state) {
      auto head = co_await context->engines->prepare_copy_source(*context, in.transfer_id, in.view, *copy, in.client);
      if (!head) co_return std::unexpected(std::move(head.error()));
      set_bytes_total(queue, in.transfer_id, head->size);
      auto unchanged = check_move_source_unchanged(queue, in.transfer_id, in.view, in.target, true, head->etag);
      if (!unchanged) co_return std::unexpected(std::move(unchanged.error()));
      // The destination holds the copy a move wrote, so no conflict question is about it: the same
      // version resumes at the delete, a replaced one goes straight to the move's refusal.
      if (move_state->etag) {
        // Both branches only log. With "a1" in the journal, a head of "a1" is a resume, while "b2"
        // or a head without an etag counts as replaced; either way the verdict is settled below
        // without a question.
        if (head->etag && *head->etag == *move_state->etag) {
          QV_INFO(kTransferRunTarget,
                  "resuming a move past its copy stage; its destination holds the copy of this version that a move "
                  "wrote",
                  log::field("bucket", in.view.bucket));
        } else {
          QV_INFO(kTransferRunTarget,
                  "a move stopped at its delete stage finds its source replaced; it will be refused without asking "
                  "about the destination",
                  log::field("bucket", in.view.bucket));
        }
        // Keeping the head spares a second request for it after the slot is held.
        p.head = std::move(*head);
        // Stands in for the destination check's answer: the row's own target, no facts and no
        // overwrite, so the copy job gets no etag to replace.
        p.verdict = ProceedVerdict{in.target, in.view.key, std::nullopt, false};
        settled = true;
      }
    }
  }

  if (!settled) {
    // Also reached by a move whose saved journal has no etag; its state is passed along so the
    // check can take it into account.
    DestinationCheck check{in.transfer_id,
                           in.view,
                           in.target,
                           in.client,
                           p.destination_client,
                           in.control,
                           in.decision_notify,
                           move_state,
                           in.policy,
                           in.overwrite_confirmed};
    auto verdict = co_await check_transfer_destination(*context, std::move(check), slot);
    if (!verdict) co_return std::unexpected(std::move(verdict.error()));
    if (std::holds_alternative<SkipVerdict>(*verdict)) {
      // A saved journal of this transfer (a run stopped by a crash) has nothing left to resume.
      const JournalHeader plan = plan_transfer(in.view, in.target, std::nullopt, std::nullopt);
      auto retire_op = retire_finished_journal(*context->journals, *context->clients,
                                               context->journals->dir / context->journals->names.name(plan));
      co_await std::move(retire_op);
      co_return RunOutcome::Skipped;
    }
    p.verdict = std::move(std::get<ProceedVerdict>(*verdict));
  }

  // The check was handed the slot, so holding one is made sure of again here, before the source is
  // read and the engine started.
  if (!co_await acquire_transfer_slot(slot)) co_return std::unexpected(transfer_cancelled_error());
  // A cancel may have come while the destination was being decided or the slot awaited; nothing
  // has been opened for this run yet.
  if (in.control->cancel_token.is_cancelled()) co_return std::unexpected(transfer_cancelled_error());

  std::optional<SourceIdentity> identity;
  std::shared_ptr<UploadStart> upload_start;
  TransferView planned = in.view;
  // The journal must describe the object really written. If the row asks for "a.txt" and the
  // verdict says "a-2.txt", the plan carries "a-2.txt" while in.view keeps the row's key.
  if (std::holds_alternative<UploadTarget>(p.verdict.target)) planned.key = p.verdict.upload_key;
  // Points into p.verdict, so a size corrected through it is the one run_engine reads later.
  auto* upload = std::get_if<UploadTarget>(&p.verdict.target);
  // When the engine offers start steps, the snapshot waits for the journal's job and identity
  // stays empty until UploadStart plans again. Otherwise the snapshot is taken here, before the
  // plan.
  if (auto steps = upload ? context->engines->upload_start_steps() : nullptr) {
    upload_start = std::make_shared<UploadStart>(std::move(steps), planned, *upload);
  } else if (upload) {
    auto snapshot = co_await context->engines->snapshot_source(upload->source);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    if (auto same = check_planned_source(*upload, *snapshot); !same) co_return std::unexpected(std::move(same.error()));
    // Unplanned (a retried row): the file as it is now, its size included.
    upload->size = snapshot->size;
    set_bytes_total(queue, in.transfer_id, snapshot->size);
    identity = snapshot->identity();
    p.snapshot = std::move(*snapshot);
  } else if (const auto* target = std::get_if<CopyOrMoveTarget>(&p.verdict.target)) {
    // Already filled only for a move that was settled from its journal.
    if (!p.head) {
      auto head = co_await context->engines->prepare_copy_source(*context, in.transfer_id, in.view, *target, in.client);
      if (!head) co_return std::unexpected(std::move(head.error()));
      p.head = std::move(*head);
    }
    set_bytes_total(queue, in.transfer_id, p.head->size);
    auto unchanged =
        check_move_source_unchanged(queue, in.transfer_id, in.view, p.verdict.target, target->move, p.head->etag);
    if (!unchanged) co_return std::unexpected(std::move(unchanged.error()));
  }

  // Reads the pause flag at the moment of the start, so a row paused while it waited shows as
  // paused and not as running.
  auto announce_start = [&] {
    set_transfer_state(queue, in.transfer_id,
                       in.control->paused.load() ? TransferState::Paused : TransferState::Running, std::nullopt);
  };
  // With its start in the journal's job, an upload shows as running once its file was found
  // to be the planned one, as it does when the snapshot is a step of its own.
  if (!upload_start) announce_start();

  std::shared_ptr<DownloadStart> download_start;
  if (const auto* download = std::get_if<DownloadTarget>(&p.verdict.target)) {
    if (auto steps = context->engines->download_start_steps()) {
      DownloadJob job = download_job_of(*context, in, p.verdict, *download);
      // The steps decide whether this job is worth starting early; if not, no start is made and
      // the engine does all of the download itself.
      if (steps->starts_ahead(job)) download_start = std::make_shared<DownloadStart>(std::move(steps), std::move(job));
    }
  }

  JournalHeader plan = plan_transfer(planned, p.verdict.target, identity, p.head);
  // Read before the plan is moved into the open call.
  std::uint64_t total = plan.total_bytes;
  // At most one of the two starts exists, because the verdict's target is either an upload or a
  // download. With neither, the journal opens with null steps.
  std::shared_ptr<JournalOpenSteps> open_steps = upload_start;
  if (download_start) open_steps = download_start;
  auto journal = co_await open_transfer_journal(std::move(plan), *context->journals, open_steps);
  if (!journal) co_return std::unexpected(std::move(journal.error()));
  if (download_start) p.download_ahead = std::move(download_start->ahead);
  if (upload_start) {
    // The size found in the journal's job replaces the queued one in the target, the progress
    // total and the row. It is copied out before the snapshot is moved away.
    upload->size = upload_start->snapshot->size;
    total = upload->size;
    set_bytes_total(queue, in.transfer_id, upload->size);
    p.snapshot = std::move(*upload_start->snapshot);
    p.first_body = std::move(upload_start->first_body);
    announce_start();
  }

  // Shared because the reporter reads it while the engine updates it. The window begins at the
  // start time with 0 bytes.
  auto progress = std::make_shared<ProgressState>();
  progress->bytes_total = total;
  progress->started_at = ProgressState::Clock::now();
  progress->window = {progress->started_at, 0};

  EngineResult result = co_await run_engine_with_progress(context, in, p, *journal, progress);
  if (result.error) co_return std::unexpected(std::move(*result.error));
  // Awaited before the outcome is returned, so the row turns completed only after the removal has
  // ended.
  co_await remove_transfer_journal(std::move(*journal));
  co_return RunOutcome::Completed;
}

}  // namespace qv::transfer
