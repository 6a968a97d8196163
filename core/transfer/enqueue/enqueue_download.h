// transfers_enqueue_download below the service: one queued download per object of a selection,
// all aimed below one granted folder.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/enqueue/enqueue_requests.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::transfer {

struct TransferContext;

inline constexpr std::uint32_t kMaxListingPages = 2000;

// Checks and expands the whole selection before the first row is made, so a refusal leaves the
// queue as it was. Tasks are started on `runtime`.
boost::asio::awaitable<std::expected<std::vector<TransferView>, CoreError>> enqueue_download(
    std::shared_ptr<TransferContext> context, EnqueueDownloadRequest request, boost::asio::any_io_executor runtime,
    std::uint32_t max_listing_pages = kMaxListingPages);

}  // namespace qv::transfer
