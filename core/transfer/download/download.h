// One object download: settle the destination, fetch into the hidden partial file, check it,
// and put it in place without ever replacing a file the user did not confirm.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "core/errors/core_error.h"
#include "core/transfer/download/download_job.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

class TransferJournal;
struct JournalHeader;
struct TransferControl;
struct ProgressState;

// Runs on a runtime with a blocking pool. `journal`, `control`, `progress` and `clock` (the
// waits between attempts) must outlive the call. The journal is never removed here.
// Blocking: what run_download's first job would do for `job`, for the job that opens its
// journal (`plan` names the partial file). Null when the download is not taken in one request
// or its names would be refused: the engine meets that itself.
std::shared_ptr<DownloadAhead> prepare_download_ahead(const DownloadJob& job, const JournalHeader& plan);

boost::asio::awaitable<std::expected<FinishedDownload, CoreError>> run_download(
    DownloadJob job, TransferJournal& journal, TransferControl& control, ProgressState& progress, async::Clock& clock);

}  // namespace qv::transfer
