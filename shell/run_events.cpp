/*
 * Routes the loop's events: exit requests and the loop's end go to the quit sequence, and the main
 * window's close and drags are handled here. The quit sequence reaches the application through
 * ShellQuitActions, built afresh for one event. Both exit paths share the quitting flag in
 * TrayShell, so whichever comes first stops the core. The close handler reads two other flags of
 * that state to choose between hiding the window and letting it close.
 */
#include "shell/run_events.h"

#include <chrono>
#include <cstdlib>

#include "core/instance/instance_lock.h"
#include "core/log/log.h"
#include "core/service/service.h"
#include "core/transfer/grants/drops.h"
#include "shell/app_state.h"
#include "shell/ipc/dispatcher.h"
#include "shell/quit_sequence.h"
#include "shell/tray.h"
#include "shell/tray_status.h"

namespace qv::shell {
namespace {

// Lives only for the duration of one on_run_event call, since it keeps references to that call's
// arguments and a pointer into its event.
class ShellQuitActions final : public QuitActions {
 public:
  ShellQuitActions(const webview::AppHandle& app, async::Runtime& runtime, webview::ExitRequestedEvent* request)
      : app_(app), runtime_(runtime), request_(request) {}

  void prevent_exit() override {
    if (request_) request_->prevent = true;
  }
  void request_exit(std::int32_t code) override { app_.exit(code); }
  // Blocks the calling thread until the shutdown has finished, so the icon, the lock and the exit
  // code are dealt with only after the core's work has ended.
  void stop_core_for_exit(std::string_view why) override {
    auto core = managed_core(app_);
    if (!core) return;
    QV_INFO("quorvane_lib::tray", "stopping sync", log::field("why", why));
    (void)runtime_.block_on(core->shutdown(std::chrono::seconds(5)));
  }
  void release_instance_lock() override {
    auto slot = app_.state().get<InstanceLockSlot>();
    if (!slot || !slot->holds()) return;
    QV_INFO("quorvane_lib::single_instance", "released the instance lock for a relaunch");
    slot->release();
  }
  void remove_tray_icon() override {
    // The icon's menu handler holds the application, so nothing else would ever drop it.
    if (auto slot = app_.state().get<TrayIconSlot>()) slot->icon.reset();
  }

 private:
  const webview::AppHandle& app_;
  async::Runtime& runtime_;
  // Null when the loop has already ended: there is no request left to prevent.
  webview::ExitRequestedEvent* request_;
};

void on_main_window_event(const webview::AppHandle& app, async::Runtime& runtime, webview::WindowEvent& event) {
  if (event.window_label != "main") return;
  auto core = managed_core(app);
  switch (event.kind) {
    case webview::WindowEventKind::CloseRequested: {
      auto tray = tray_shell(app);
      if (!tray->keep_running_in_tray.load() || !tray->tray_available.load()) return;
      // Set before hiding, so a failed hide leaves the window open instead of closing it. With
      // either tray flag off the close goes through untouched.
      event.prevent_close = true;
      if (auto window = app.window("main")) {
        if (auto hidden = window->hide(); !hidden) {
          QV_WARN("quorvane_lib::tray", "could not hide the window", log::display("err", hidden.error().message));
        }
      }
      return;
    }
    case webview::WindowEventKind::DragEntered:
      if (core) transfer::broadcast_drop_event(*core->drops, transfer::DropHover{});
      return;
    case webview::WindowEventKind::DragLeft:
      if (core) transfer::broadcast_drop_event(*core->drops, transfer::DropCancelled{});
      return;
    case webview::WindowEventKind::FilesDropped: {
      if (!core) return;
      // The task gets its own list, because the event may be gone by the time it runs.
      std::vector<std::filesystem::path> paths(event.paths.begin(), event.paths.end());
      runtime.spawn(transfer::on_files_dropped(core->drops, std::move(paths), event.not_local));
      return;
    }
  }
}

}  // namespace

void on_run_event(const webview::AppHandle& app, async::Runtime& runtime, webview::RunEvent& event) {
  if (auto* request = std::get_if<webview::ExitRequestedEvent>(&event)) {
    ShellQuitActions actions(app, runtime, request);
    std::optional<std::int32_t> code;
    if (request->code) code = static_cast<std::int32_t>(*request->code);
    on_exit_requested(*tray_shell(app), code, actions);
  } else if (std::get_if<webview::ExitEvent>(&event)) {
    ShellQuitActions actions(app, runtime, nullptr);
    on_loop_exit(*tray_shell(app), actions);
  } else if (auto* window = std::get_if<webview::WindowEvent>(&event)) {
    on_main_window_event(app, runtime, *window);
  }
}

}  // namespace qv::shell
