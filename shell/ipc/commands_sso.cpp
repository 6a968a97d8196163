// IAM Identity Center sign-in: start, poll and cancel of a flow.
#include "core/service/service.h"
#include "core/service/service_sso.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {
namespace {

using boost::asio::awaitable;

// Bridges the one-argument SSO decoders to `decode_request`, whose path argument they have no use
// for. The record type is taken from the decoder's return value.
template <class Decoder>
auto decode_sso(CommandCall& call, Decoder decoder) {
  using T = typename std::invoke_result_t<Decoder, const json::Value&>::value_type;
  return decode_request<T>(call, [&](const json::Value& v, const std::string&) { return decoder(v); });
}

// Answers once the core has started the flow; the front end then follows it through sso_poll.
awaitable<Outcome> run_sso_start(CommandCall& call) {
  auto request = decode_sso(call, accounts::decode_sso_start_request);
  if (!request) co_return std::move(request.error());
  auto op = sso_start(*call.core, std::move(*request));
  auto started = co_await std::move(op);
  if (!started) co_return std::move(started.error());
  co_return accounts::sso_start_response_json(*started);
}

awaitable<Outcome> run_sso_poll(CommandCall& call) {
  // Poll and cancel read the same flow reference, so a change to that decoder affects both
  // commands.
  auto id = decode_sso(call, accounts::decode_sso_flow_ref);
  if (!id) co_return std::move(id.error());
  auto op = sso_poll(*call.core, std::move(*id));
  auto polled = co_await std::move(op);
  if (!polled) co_return std::move(polled.error());
  co_return accounts::sso_poll_response_json(*polled);
}

awaitable<Outcome> run_sso_cancel(CommandCall& call) {
  auto id = decode_sso(call, accounts::decode_sso_flow_ref);
  if (!id) co_return std::move(id.error());
  auto op = sso_cancel(*call.core, std::move(*id));
  // The cancel is awaited, so null is answered only after it has finished. No result is examined:
  // the reply does not say whether the flow still existed.
  co_await std::move(op);
  co_return ok_null();
}

}  // namespace

void register_sso_commands(std::map<std::string, Handler, std::less<>>& table) {
  table["sso_start"] = run_sso_start;
  table["sso_poll"] = run_sso_poll;
  table["sso_cancel"] = run_sso_cancel;
}

}  // namespace qv::ipc
