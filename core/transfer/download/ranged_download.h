// Fetching one object's bytes into its partial file: one request for a small object, ranges
// four at a time for a large one, resumed from the journal, proven whole at the end.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "core/errors/core_error.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/download/partial_file_open.h"
#include "core/transfer/download/ranged_fetch.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

class TransferJournal;
struct TransferControl;
struct ProgressState;

// Whether the object comes in one whole-object GET rather than in ranges.
bool whole_object_download(const DownloadJob& job);

// On failure the partial file and the journal stay as they are, for the next run.
// `opened_ahead`: the fresh partial file of a whole-object GET, opened by the caller.
boost::asio::awaitable<std::expected<DownloadOutcome, CoreError>> download_ranges(
    const DownloadJob& job, TransferJournal& journal, TransferControl& control, ProgressState& progress,
    async::Clock& clock, const PartialFile& partial, std::optional<OpenedPartial> opened_ahead = std::nullopt);

}  // namespace qv::transfer
