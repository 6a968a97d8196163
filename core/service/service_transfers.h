// The core's transfer control commands, over the transfer table of its TransferContext.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/queue/transfer_commands.h"
#include "core/transfer/queue/transfer_events.h"

namespace qv {

class Core;

std::vector<transfer::TransferView> transfers_subscribe(Core& core, transfer::TransferListener listener);
std::expected<void, CoreError> transfers_pause(Core& core, const std::string& transfer_id);
std::expected<void, CoreError> transfers_resume(Core& core, const std::string& transfer_id);
std::expected<void, CoreError> transfers_cancel(Core& core, const std::string& transfer_id);
// The new task runs on the runtime the call came from.
boost::asio::awaitable<std::expected<void, CoreError>> transfers_retry(Core& core, std::string transfer_id);
void transfers_clear_finished(Core& core);
std::expected<void, CoreError> transfers_resolve_conflict(Core& core, const transfer::ResolveConflictRequest& request);

}  // namespace qv
