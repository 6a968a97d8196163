// settings_get and settings_update.
#include "base/json/writer.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/service/service.h"
#include "core/settings/settings.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {

void register_settings_commands(std::map<std::string, Handler, std::less<>>& table, const ShellHooks& hooks) {
  table["settings_get"] = [](CommandCall& call) -> boost::asio::awaitable<Outcome> {
    co_return json::dump(settings_to_reply(settings_snapshot(*call.core->settings)));
  };
  // `hooks` is read after the await and lives in the closure, so the Handler has to outlive each
  // update it started.
  table["settings_update"] = [hooks](CommandCall& call) -> boost::asio::awaitable<Outcome> {
    auto request = decode_request<UpdateSettingsRequest>(
        call, [](const json::Value& v, const std::string&) { return decode_update_settings_request(v); });
    if (!request) co_return std::move(request.error());
    auto store = call.core->settings;
    // The task holds its own copy of the request and no reference into this coroutine.
    auto write = [store, r = *request] { return write_settings_task(*store, r); };
    auto written = co_await run_blocking_task(std::move(write));
    // The result has two layers: the outer one tells whether the background task ran, the inner
    // one whether the write succeeded. Only the outer failure gets the fixed message.
    if (!written) {
      QV_ERROR("quorvane_core::service", "settings write task failed", log::display("err", "background task failed"));
      co_return CoreError::internal("Could not save settings.");
    }
    if (!*written) co_return std::move(written->error());
    const Settings settings = **written;
    // The settings are already saved here, so a tray that cannot be updated is only logged and the
    // reply still succeeds. An unset hook is skipped without a log line.
    if (hooks.apply_tray_setting && !hooks.apply_tray_setting(settings.keep_running_in_tray)) {
      QV_ERROR("quorvane_lib::tray", "could not reach the main thread to update the tray",
               log::display("err", "the main loop is gone"));
    }
    co_return json::dump(settings_to_reply(settings));
  };
}

}  // namespace qv::ipc
