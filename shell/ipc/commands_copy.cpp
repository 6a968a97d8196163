// Copy planning: the plan the user confirms before its copies are queued.
#include "core/copy/copy_plan_request.h"
#include "core/service/service.h"
#include "core/service/service_copy.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {
namespace {

using boost::asio::awaitable;

awaitable<Outcome> run_transfers_plan_copy(CommandCall& call) {
  // The plan decoder takes the value alone, so the lambda drops the path it is given. A malformed
  // request is refused here and the core is never asked for a plan.
  auto request = decode_request<copy::CopyPlanRequest>(
      call, [](const json::Value& v, const std::string&) { return copy::decode_copy_plan_request(v); });
  if (!request) co_return std::move(request.error());
  auto op = transfers_plan_copy(*call.core, std::move(*request));
  auto plan = co_await std::move(op);
  if (!plan) co_return std::move(plan.error());
  // The plan is sent back as JSON for the front end to show; this handler itself keeps no copy of
  // it.
  co_return copy::copy_plan_json(*plan);
}

}  // namespace

void register_copy_commands(std::map<std::string, Handler, std::less<>>& table) {
  table["transfers_plan_copy"] = run_transfers_plan_copy;
}

}  // namespace qv::ipc
