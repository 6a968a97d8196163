// The task that drives one queued transfer from its slot to its final state.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::transfer {

struct TransferContext;
struct TransferQueue;

// Starts the detached task of a row just inserted (or put back by a retry) on `runtime`. The
// handle is the Transfer client of the row's account and bucket.
void spawn_transfer_task(std::shared_ptr<TransferContext> context, std::string transfer_id, s3::S3ClientHandle client,
                         boost::asio::any_io_executor runtime);

// Ends a row as Failed or Cancelled; a move that recorded no stage shows failedAt Copy.
void fail_transfer(TransferQueue& queue, std::string_view transfer_id, TransferState state, CoreError error);

// Refuses to copy a move's source again when it changed since an earlier attempt copied it.
std::expected<void, CoreError> check_move_source_unchanged(TransferQueue& queue, std::string_view transfer_id,
                                                           const TransferView& view, const TransferTarget& target,
                                                           bool is_move,
                                                           const std::optional<std::string>& current_etag);

}  // namespace qv::transfer
