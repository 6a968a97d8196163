/*
 * Runs one queued copy or move from start to end. A copy is made and then verified; a move also
 * saves its stage in the journal and then deletes the original. The saved stage, together with the
 * destination's ETag, lets a restarted move go straight to the delete after verifying the
 * destination again, without copying twice. Nothing is deleted until the destination has been
 * verified in this run and the source still has the ETag and version that were copied. Failures
 * carry the stage they happened in and, where there is one, the verification reached so far.
 */
#include "core/copy/copy_or_move.h"

#include "core/aws/error_mapping.h"
#include "core/copy/copy_destination_checks.h"
#include "core/copy/copy_verify.h"
#include "core/copy/move_source_delete.h"
#include "core/log/log.h"
#include "core/redact/redact.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/journal/journal_store.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kMoveObjectTarget = "quorvane_core::transfer::move_object";

using MoveResult = std::expected<TransferVerification, CopyFailure>;

// Builds every failure of this code. The verification is given only when the copy has been proven,
// so a failure in the delete stage can still report a good copy; the refusal is set where the
// source was deliberately left alone or was already gone.
MoveResult stopped(CoreError e, std::optional<MoveStage> at, std::optional<TransferVerification> v = std::nullopt,
                   std::optional<MoveRefusal> refusal = std::nullopt) {
  return std::unexpected(CopyFailure{std::move(e), std::move(v), at, refusal});
}

// Reads the source afresh just before the delete, since the head held in the job dates from before
// the copy. It is one attempt, repeated by run_part_with_retry.
asio::awaitable<std::expected<aws::s3::ObjectInfo, CoreError>> guard_head_once(const CopyJob& job) {
  aws::s3::HeadObjectRequest request;
  request.bucket = job.source_bucket;
  request.key = job.source_key;
  request.send_once = true;
  auto op = aws::s3::head_object(*job.source_client.client, std::move(request));
  auto answer = co_await std::move(op);
  if (!answer)
    co_return std::unexpected(aws_errors::map_s3_sdk_error("HeadObject(move source guard)", answer.error(),
                                                           {.bucket = job.source_bucket, .key = job.source_key}));
  co_return std::move(*answer);
}

// The guard, the checkpoint and the conditional delete, once the copy is verified as `v`.
asio::awaitable<MoveResult> delete_stage(const CopyJob& job, TransferVerification v, TransferControl& control,
                                         async::Clock& clock) {
  const std::string target = job.source_bucket + "/" + job.source_key;
  // Through two account contexts of one service the verified copy can be the source itself.
  if (job.source_bucket == job.destination_bucket && job.source_key == job.destination_key &&
      copy::same_service(job.source_client, job.destination_client)) {
    QV_WARN(kMoveObjectTarget, "a move's destination is its own source; nothing was deleted",
            log::field("source_bucket", job.source_bucket));
    // The verification is passed along although nothing was moved: the object at the destination
    // did pass its check.
    co_return stopped(CoreError::conflict(target,
                                          "The destination of this move is the original object itself, so deleting "
                                          "the original would remove the only copy. Nothing was deleted."),
                      MoveStage::DeleteSource, v);
  }
  // The ETag is what the guard and the delete below compare with, and both dereference it, so a
  // source without one has to stop here.
  if (!job.head.etag) {
    QV_WARN(kMoveObjectTarget, "the source object reports no ETag, so a move cannot prove what it would delete",
            log::field("source_bucket", job.source_bucket));
    co_return stopped(CoreError::conflict(target,
                                          "The copy succeeded, but the service does not report a version for the "
                                          "original, so Quorvane cannot confirm it is the object that was copied. The "
                                          "original was left in place; delete it yourself once you have checked the "
                                          "copy."),
                      MoveStage::DeleteSource, v, MoveRefusal::SourceVersionUnknown);
  }
  auto attempt = [&job] { return guard_head_once(job); };
  auto guard_op = run_part_with_retry(TransferStep::MoveSourceGuard, control, clock, attempt);
  auto guard = co_await std::move(guard_op);
  if (!guard) {
    // A missing source is told apart from other guard failures because the copy is then the
    // remaining object. The move still ends as stopped, with its own refusal and the verification
    // attached.
    if (guard.error().kind() == CoreErrorKind::NoSuchKey) {
      QV_WARN(kMoveObjectTarget, "the source object was already gone when the move went to delete it; the copy stands",
              log::field("source_bucket", job.source_bucket));
      co_return stopped(std::move(guard.error()), MoveStage::DeleteSource, v, MoveRefusal::SourceAlreadyGone);
    }
    co_return stopped(std::move(guard.error()), MoveStage::DeleteSource, v);
  }
  // ETag and version must both match. Writing the same bytes again can give the same ETag "abc"
  // under a new version id, and the version comparison catches that. Two absent version ids count
  // as equal, while an empty ETag in the fresh answer is a mismatch because it proves nothing.
  if (guard->etag.empty() || guard->etag != *job.head.etag || guard->version_id != job.head.version_id) {
    QV_WARN(kMoveObjectTarget, "the source object changed between the copy and the delete; nothing was deleted",
            log::field("source_bucket", job.source_bucket));
    QV_DEBUG(kMoveObjectTarget, "the source object the move would have deleted",
             log::field("source_bucket", job.source_bucket), log::field("source_key", redact_excerpt(job.source_key)));
    co_return stopped(move_source_changed_error(job), MoveStage::DeleteSource, v, MoveRefusal::SourceVersionChanged);
  }
  // The last gate before the step that cannot be taken back: an error from it ends the move with
  // the source still in place.
  auto gate = co_await transfer_checkpoint(control);
  if (!gate) co_return stopped(std::move(gate.error()), MoveStage::DeleteSource, v);
  // The ETag goes with the delete because the source can still change between the guard's answer
  // and this request.
  auto delete_op = delete_move_source(job, control, clock, *job.head.etag);
  auto outcome = co_await std::move(delete_op);
  if (std::holds_alternative<SourceDeleted>(outcome)) {
    QV_INFO(kMoveObjectTarget, "moved an object: the copy was verified and the original removed",
            log::field("source_bucket", job.source_bucket), log::field("destination_bucket", job.destination_bucket));
    QV_DEBUG(kMoveObjectTarget, "the moved object's original was deleted",
             log::field("source_bucket", job.source_bucket), log::field("source_key", redact_excerpt(job.source_key)));
    co_return v;
  }
  // Two outcomes are tested by type and the last is taken with std::get, which throws on any other
  // alternative. A new outcome therefore needs a branch of its own above that line.
  if (auto* refused = std::get_if<SourceDeleteRefused>(&outcome))
    co_return stopped(std::move(refused->error), MoveStage::DeleteSource, v, refused->refusal);
  co_return stopped(std::move(std::get<SourceDeleteFailed>(outcome).error), MoveStage::DeleteSource, v);
}

// Handles both a fresh move and one restarted from its journal. The saved stage is a claim by an
// earlier run, so the destination is verified again before it is trusted; a destination that is
// gone sends the move back to the copy.
asio::awaitable<MoveResult> run_move(const CopyJob& job, TransferJournal& journal, TransferControl& control,
                                     ProgressState& progress, async::Clock& clock, CopyLimits limits) {
  JournalHeader& header = journal.header;
  if (header.move_stage == MoveStage::DeleteSource) {
    // The header's ETag is the version the move started from. Saved "a1" against "b2" now, or
    // against no ETag now, stops the move before any request is sent; with none saved there is
    // nothing to compare and the destination check follows. No verification is attached because
    // this run has made none.
    if (header.etag && (!job.head.etag || *job.head.etag != *header.etag)) {
      QV_WARN(kMoveObjectTarget, "the source object changed while the move was not running; nothing was deleted",
              log::field("source_bucket", job.source_bucket));
      QV_DEBUG(kMoveObjectTarget, "the source object whose version the copy no longer matches",
               log::field("source_bucket", job.source_bucket),
               log::field("source_key", redact_excerpt(job.source_key)));
      co_return stopped(
          CoreError::conflict(
              job.source_bucket + "/" + job.source_key,
              "The original changed on the server while the move was not running, so nothing was deleted. The copy "
              "at the destination is the version the move started from, and the original is no longer that version — "
              "compare them before removing either. Retrying will refuse again; to move the current version, deal "
              "with the copy at the destination first (keep it elsewhere or delete it) and then move the object "
              "again."),
          MoveStage::DeleteSource, std::nullopt, MoveRefusal::SourceVersionChangedCopyUnverified);
    }
    // Stands in for the result of a copy: the destination's ETag as the earlier run saved it, with
    // no second value.
    auto verify_op =
        verify_copy_destination(job, CopyOutcome{header.move_destination_etag, std::nullopt}, control, clock);
    auto proof = co_await std::move(verify_op);
    if (proof) {
      QV_INFO(kMoveObjectTarget, "resuming a move at its delete stage; the destination was re-verified",
              log::field("destination_bucket", job.destination_bucket));
      auto op = delete_stage(job, verification_of(*proof), control, clock);
      co_return co_await std::move(op);
    }
    // Only a missing destination justifies a new copy. Any other error leaves the saved stage as
    // it is, so a retry verifies again instead of copying again.
    if (proof.error().kind() != CoreErrorKind::NoSuchKey)
      co_return stopped(std::move(proof.error()), MoveStage::Verify);
    QV_INFO(kMoveObjectTarget, "a move's destination object is gone; copying it again",
            log::field("destination_bucket", job.destination_bucket));
    // Cleared before the copy starts: otherwise a stop halfway through would leave a journal that
    // sends the next run to the delete stage with the ETag of an object that no longer exists. A
    // failed write is only logged, and this run goes on with the cleared header.
    header.move_stage.reset();
    header.move_destination_etag.reset();
    auto rewrite_op = rewrite_transfer_journal(journal);
    auto rewritten = co_await std::move(rewrite_op);
    if (!rewritten)
      QV_WARN(kMoveObjectTarget, "could not clear a move's saved stage",
              log::field("kind", core_error_kind_name(rewritten.error().kind())));
  }
  auto copy_op = run_copy(job, journal, control, progress, clock, limits);
  auto copied = co_await std::move(copy_op);
  if (!copied) co_return stopped(std::move(copied.error()), MoveStage::Copy);
  // A stop here is reported as the verify stage, because the copy itself is complete by then.
  auto gate = co_await transfer_checkpoint(control);
  if (!gate) co_return stopped(std::move(gate.error()), MoveStage::Verify);
  auto verify_op = verify_copy_destination(job, *copied, control, clock);
  auto proof = co_await std::move(verify_op);
  if (!proof) co_return stopped(std::move(proof.error()), MoveStage::Verify);
  const TransferVerification v = verification_of(*proof);
  // Saved after the verification and before the delete, in that order: earlier, the journal would
  // vouch for an unproven copy; later, a stop during the delete would mean copying again. The
  // journal is written only if the stage or the ETag differs from what the header already holds.
  if (header.move_stage != MoveStage::DeleteSource || header.move_destination_etag != copied->etag) {
    header.move_stage = MoveStage::DeleteSource;
    header.move_destination_etag = copied->etag;
    auto rewrite_op = rewrite_transfer_journal(journal);
    auto rewritten = co_await std::move(rewrite_op);
    if (!rewritten)
      QV_WARN(kMoveObjectTarget, "could not record a move's stage; a retry would copy again",
              log::field("kind", core_error_kind_name(rewritten.error().kind())));
  }
  auto op = delete_stage(job, v, control, clock);
  co_return co_await std::move(op);
}

}  // namespace

// A plain copy ends with its verification and writes no move stage; its failures still name the
// copy or verify stage. Job, journal, control, progress and clock are references that must live
// until the awaited result arrives.
asio::awaitable<std::expected<TransferVerification, CopyFailure>> run_copy_or_move(
    const CopyJob& job, TransferJournal& journal, TransferControl& control, ProgressState& progress,
    async::Clock& clock, CopyLimits limits) {
  if (job.move) {
    auto op = run_move(job, journal, control, progress, clock, limits);
    co_return co_await std::move(op);
  }
  auto copy_op = run_copy(job, journal, control, progress, clock, limits);
  auto copied = co_await std::move(copy_op);
  if (!copied) co_return stopped(std::move(copied.error()), MoveStage::Copy);
  auto verify_op = verify_copy_destination(job, *copied, control, clock);
  auto proof = co_await std::move(verify_op);
  if (!proof) co_return stopped(std::move(proof.error()), MoveStage::Verify);
  co_return verification_of(*proof);
}

}  // namespace qv::transfer
