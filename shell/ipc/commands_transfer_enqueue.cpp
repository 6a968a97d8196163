// Enqueueing downloads, uploads and copies: each answers the new rows as TransferView values.
#include "core/service/service.h"
#include "core/service/service_transfer_enqueue.h"
#include "core/transfer/enqueue/enqueue_requests.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {
namespace {

using boost::asio::awaitable;

// Shared body of the enqueue commands: decoder reads the argument, command starts the work with
// the decoded request. The request type is taken from decoder's own result, so adding a command
// needs just these two functions.
template <auto decoder, auto command>
awaitable<Outcome> run_enqueue(CommandCall& call) {
  auto request = decode_request<typename std::invoke_result_t<decltype(decoder), const json::Value&>::value_type>(
      call, [](const json::Value& v, const std::string&) { return decoder(v); });
  if (!request) co_return std::move(request.error());
  // The request moves into the operation, which then no longer depends on the local variable.
  // Awaiting uses up an awaitable, hence the second move on op.
  auto op = command(*call.core, std::move(*request));
  auto rows = co_await std::move(op);
  if (!rows) co_return std::move(rows.error());
  co_return transfer::transfer_views_json(*rows);
}

}  // namespace

void register_transfer_enqueue_commands(std::map<std::string, Handler, std::less<>>& table) {
  table["transfers_enqueue_download"] =
      run_enqueue<transfer::decode_enqueue_download_request, transfers_enqueue_download>;
  table["transfers_enqueue_upload"] = run_enqueue<transfer::decode_enqueue_upload_request, transfers_enqueue_upload>;
  table["transfers_enqueue_copy"] = run_enqueue<transfer::decode_enqueue_copy_request, transfers_enqueue_copy>;
}

}  // namespace qv::ipc
