// Copies above the single-request limit: a multipart upload at the destination, opened or
// resumed from the journal, filled part by part, then completed, kept for a retry or aborted.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/copy/copy_run.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/upload/multipart_start.h"
#include "core/transfer/upload/upload_part_plan.h"

namespace qv::transfer {

// The parts already done: of the saved upload when the service still has it, else none of a
// new upload whose id the journal now holds.
boost::asio::awaitable<std::expected<StartedMultipart, CoreError>> start_or_resume_multipart_copy(
    const CopyJob& job, const PartPlan& plan, TransferJournal& journal, TransferControl& control, async::Clock& clock);

// A multipart copy ready for its part phase: the part plan checked against the journal, the
// upload opened or resumed, and the parts it already holds counted in the progress.
struct StartedMultipartCopy {
  std::shared_ptr<const CopyJob> job;  // shared with the part tasks, which may outlive a stopped loop
  PartPlan plan;
  std::vector<JournalPart> finished;
  std::string upload_id;
  bool resumed = false;  // the saved upload, which the run that saved it may have completed
};
boost::asio::awaitable<std::expected<StartedMultipartCopy, CoreError>> begin_multipart_copy(
    const CopyJob& job, std::uint64_t part_size, TransferJournal& journal, TransferControl& control,
    ProgressState& progress, async::Clock& clock);

// True when a part phase that failed with `error` leaves the upload open (Throttled, Network, a
// quit's cancel), for a retry or the next start.
bool keep_multipart_copy(const CoreError& error, const CopyJob& job, const TransferControl& control);

// Completes the upload after the part phase, or keeps it (Throttled, Network, a quit) or aborts it.
boost::asio::awaitable<std::expected<CopyOutcome, CoreError>> finish_multipart_copy(
    std::expected<void, CoreError> parts_done, const CopyJob& job, const StartedMultipartCopy& started,
    std::vector<JournalPart> parts, TransferControl& control, async::Clock& clock);

// UploadPartCopy of every part still missing; no byte passes through this computer.
boost::asio::awaitable<std::expected<CopyOutcome, CoreError>> server_side_multipart_copy(
    const CopyJob& job, std::uint64_t part_size, TransferJournal& journal, TransferControl& control,
    ProgressState& progress, async::Clock& clock);

}  // namespace qv::transfer
