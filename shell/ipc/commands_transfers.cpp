// The transfers channel and the commands that act on queued transfers.
#include <memory>

#include "core/service/service.h"
#include "core/service/service_transfers.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {
namespace {

using boost::asio::awaitable;

// Turns the result of a command that yields no value into its answer: the CoreError on failure,
// ok_null() otherwise.
Outcome void_outcome(std::expected<void, CoreError> done) {
  if (!done) return std::move(done.error());
  return ok_null();
}

awaitable<Outcome> run_transfers_subscribe(CommandCall& call) {
  // The listener holds its own reference to the channel, because call ends with the command's task
  // while the listener is handed to the service.
  std::shared_ptr<Channel> channel = call.channel;
  // The result of send goes back to whoever raised the event, so a false tells it that the page
  // can no longer be reached.
  auto listener = std::make_shared<std::function<bool(transfer::TransferEvent)>>(
      [channel](transfer::TransferEvent event) { return channel->send(transfer::transfer_event_json(event)); });
  // The call itself is answered with the views that subscribing returns; events travel separately,
  // over the channel.
  co_return transfer::transfer_views_json(transfers_subscribe(*call.core, std::move(listener)));
}

// Serves the commands that need only a transfer id and finish without waiting. act is a template
// argument, so each instance is a plain function that can be stored as a Handler.
template <std::expected<void, CoreError> (*act)(Core&, const std::string&)>
awaitable<Outcome> run_ref_command(CommandCall& call) {
  auto request = decode_request<transfer::TransferRef>(
      call, [](const json::Value& v, const std::string&) { return transfer::decode_transfer_ref(v); });
  if (!request) co_return std::move(request.error());
  co_return void_outcome(act(*call.core, request->transfer_id));
}

// Cannot go through run_ref_command: transfers_retry gives an awaitable, which has to finish
// before there is a result to turn into an outcome.
awaitable<Outcome> run_transfers_retry(CommandCall& call) {
  auto request = decode_request<transfer::TransferRef>(
      call, [](const json::Value& v, const std::string&) { return transfer::decode_transfer_ref(v); });
  if (!request) co_return std::move(request.error());
  auto op = transfers_retry(*call.core, std::move(request->transfer_id));
  co_return void_outcome(co_await std::move(op));
}

awaitable<Outcome> run_transfers_clear_finished(CommandCall& call) {
  transfers_clear_finished(*call.core);
  co_return ok_null();
}

awaitable<Outcome> run_transfers_resolve_conflict(CommandCall& call) {
  auto request = decode_request<transfer::ResolveConflictRequest>(
      call, [](const json::Value& v, const std::string&) { return transfer::decode_resolve_conflict_request(v); });
  if (!request) co_return std::move(request.error());
  co_return void_outcome(transfers_resolve_conflict(*call.core, *request));
}

}  // namespace

void register_transfer_commands(std::map<std::string, Handler, std::less<>>& table) {
  table["transfers_subscribe"] = run_transfers_subscribe;
  table["transfers_pause"] = run_ref_command<transfers_pause>;
  table["transfers_resume"] = run_ref_command<transfers_resume>;
  table["transfers_cancel"] = run_ref_command<transfers_cancel>;
  table["transfers_retry"] = run_transfers_retry;
  table["transfers_clear_finished"] = run_transfers_clear_finished;
  table["transfers_resolve_conflict"] = run_transfers_resolve_conflict;
}

}  // namespace qv::ipc
