// The core's enqueue commands: downloads, uploads, and copies or moves of a plan.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/enqueue/enqueue_requests.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv {

class Core;

using EnqueueResult = std::expected<std::vector<transfer::TransferView>, CoreError>;

// Rows are made only once the whole request was checked; their tasks run on the runtime
// beneath the command's strand.
boost::asio::awaitable<EnqueueResult> transfers_enqueue_download(Core& core, transfer::EnqueueDownloadRequest request);
boost::asio::awaitable<EnqueueResult> transfers_enqueue_upload(Core& core, transfer::EnqueueUploadRequest request);
boost::asio::awaitable<EnqueueResult> transfers_enqueue_copy(Core& core, transfer::EnqueueCopyRequest request);

}  // namespace qv
