/*
 * Copies an object and then checks the destination, returning the verification drawn from that
 * check. A failure names the stage it came from: Copy when the copy itself did not succeed, Verify
 * when the copy finished but its destination could not be proved. The check needs the copy's
 * outcome, so it runs only after a successful copy.
 */
#include "core/transfer/copy_or_move.h"

#include "core/transfer/copy_verify.h"

namespace qv::transfer {

boost::asio::awaitable<std::expected<TransferVerification, CopyFailure>> run_copy_or_move(
    const CopyJob& job, TransferJournal& journal, TransferControl& control, ProgressState& progress,
    async::Clock& clock, const CopyLimits& limits) {
  if (job.move)
    co_return std::unexpected(CopyFailure{CoreError::internal("Moving is not available yet."), std::nullopt,
                                          MoveStage::Copy, std::nullopt});
  auto copy_op = run_copy(job, journal, control, progress, clock, limits);
  auto copied = co_await std::move(copy_op);
  if (!copied)
    co_return std::unexpected(CopyFailure{std::move(copied.error()), std::nullopt, MoveStage::Copy, std::nullopt});
  auto verify_op = verify_copy_destination(job, *copied, control, clock);
  auto proof = co_await std::move(verify_op);
  if (!proof)
    co_return std::unexpected(CopyFailure{std::move(proof.error()), std::nullopt, MoveStage::Verify, std::nullopt});
  co_return verification_of(*proof);
}

}  // namespace qv::transfer
