/*
 * Forwards the transfer control commands to the transfer layer, using the TransferContext held by
 * Core. Retry is a coroutine because it must await the runtime before a new task can be started on
 * it; the other commands are plain calls.
 */
#include "core/service/service_transfers.h"

#include "core/service/service.h"
#include "core/service/service_runtime.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_queue.h"

namespace qv {
namespace {

namespace asio = boost::asio;

}  // namespace

std::vector<transfer::TransferView> transfers_subscribe(Core& core, transfer::TransferListener listener) {
  return transfer::subscribe_transfers(*core.transfers->queue, std::move(listener));
}

std::expected<void, CoreError> transfers_pause(Core& core, const std::string& transfer_id) {
  return transfer::pause_transfer(*core.transfers, transfer_id);
}

std::expected<void, CoreError> transfers_resume(Core& core, const std::string& transfer_id) {
  return transfer::resume_transfer(*core.transfers, transfer_id);
}

std::expected<void, CoreError> transfers_cancel(Core& core, const std::string& transfer_id) {
  return transfer::cancel_transfer(*core.transfers, transfer_id);
}

// The id is taken by value because it is used after a suspension, when a caller's string might be
// gone.
asio::awaitable<std::expected<void, CoreError>> transfers_retry(Core& core, std::string transfer_id) {
  auto find = runtime_executor();
  auto runtime = co_await std::move(find);
  // The clients get the runtime before the retry is started, so the order of these two calls
  // matters.
  core.transfers->clients->attach_runtime(runtime);
  // Passes the shared pointer itself, not a reference as pause and cancel do, so the context can
  // be kept alive by the new task.
  co_return transfer::retry_transfer(core.transfers, transfer_id, std::move(runtime));
}

void transfers_clear_finished(Core& core) { transfer::clear_finished_transfers(*core.transfers); }

std::expected<void, CoreError> transfers_resolve_conflict(Core& core, const transfer::ResolveConflictRequest& request) {
  return transfer::resolve_conflict(*core.transfers, request);
}

}  // namespace qv
