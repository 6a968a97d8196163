// One file upload: a conditional PutObject up to the part size, else a resumable multipart
// upload recorded in the transfer's journal.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "core/errors/core_error.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

class TransferJournal;
struct TransferControl;
struct ProgressState;

// Runs on a runtime with a blocking pool. `journal`, `control`, `progress` and `clock` (the
// waits between attempts) must outlive the call. The journal is never removed here; a multipart
// upload records its id and every finished part in it.
boost::asio::awaitable<std::expected<UploadResult, CoreError>> run_upload(UploadJob job, TransferJournal& journal,
                                                                          TransferControl& control,
                                                                          ProgressState& progress, async::Clock& clock);

}  // namespace qv::transfer
