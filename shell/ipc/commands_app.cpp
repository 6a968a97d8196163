// app_info and the two legal pages.
#include "base/json/writer.h"
#include "core/legal/legal.h"
#include "core/service/service.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {
namespace {

// Success carries no value, so it becomes the JSON text "null"; a failure passes on the core's
// error.
Outcome to_outcome(std::expected<void, CoreError> result) {
  if (!result) return std::move(result.error());
  return ok_null();
}

}  // namespace

void register_app_commands(std::map<std::string, Handler, std::less<>>& table) {
  // Reads no request and awaits nothing, so it has neither a refusal nor a core error to answer
  // with.
  table["app_info"] = [](CommandCall& call) -> boost::asio::awaitable<Outcome> {
    const Core::AppInfo info = call.core->app_info();
    json::OrderedValue reply;
    reply["appVersion"] = info.app_version;
    reply["ipcContractVersion"] = kIpcContractVersion;
    // Fixed text, not detected at run time: a build for another platform would go on reporting
    // linux and x86_64 until these lines change.
    reply["os"] = "linux";
    reply["arch"] = "x86_64";
    reply["trayAvailable"] = info.tray_available;
    reply["updateEndpoint"] = info.update_endpoint;
    reply["licenceTermsAddress"] = info.licence_terms_address;
    reply["privacyNoticeAddress"] = info.privacy_notice_address;
    reply["updateSupport"] = info.update_support;
    co_return json::dump(reply);
  };
  // The page is opened by the core; the front end learns only whether that succeeded.
  table["app_open_licence_terms"] = [](CommandCall& call) -> boost::asio::awaitable<Outcome> {
    co_return to_outcome(co_await call.core->app_open_licence_terms());
  };
  table["app_open_privacy_notice"] = [](CommandCall& call) -> boost::asio::awaitable<Outcome> {
    co_return to_outcome(co_await call.core->app_open_privacy_notice());
  };
}

}  // namespace qv::ipc
