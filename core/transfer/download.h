// One object download: settle the destination, fetch into the hidden partial file, check it,
// and put it in place without ever replacing a file the user did not confirm.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "core/errors/core_error.h"
#include "core/transfer/download_job.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

class TransferJournal;
struct TransferControl;
struct ProgressState;

// Runs on a runtime with a blocking pool. `journal`, `control`, `progress` and `clock` (the
// waits between attempts) must outlive the call. The journal is never removed here.
boost::asio::awaitable<std::expected<FinishedDownload, CoreError>> run_download(DownloadJob job,
                                                                                 TransferJournal& journal,
                                                                                 TransferControl& control,
                                                                                 ProgressState& progress,
                                                                                 async::Clock& clock);

}  // namespace qv::transfer
