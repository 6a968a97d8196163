// transfers_enqueue_upload below the service: one queued upload per picked file and per file
// found in a picked folder, all or nothing.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/enqueue/enqueue_requests.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::transfer {

struct TransferContext;

// Every check, grant, folder listing and key passes before the first row is made. Runs on a
// runtime with a blocking pool; tasks are started on `runtime`.
boost::asio::awaitable<std::expected<std::vector<TransferView>, CoreError>> enqueue_upload(
    std::shared_ptr<TransferContext> context, EnqueueUploadRequest request, boost::asio::any_io_executor runtime);

}  // namespace qv::transfer
