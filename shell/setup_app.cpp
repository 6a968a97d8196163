/*
 * Brings the application up in a fixed order: claim the data directory, probe the tray, build and
 * start the Core, then publish the tray state and wire its listeners. Each step leaves something
 * in the managed state that later steps and event handlers look up. Another running instance ends
 * the set-up early with success, while a missing data directory or a Core that fails to start is
 * returned as an error text.
 */
#include "shell/setup_app.h"

#include <cstdio>

#include "core/accounts/secrets/os_keychain.h"
#include "core/errors/core_error.h"
#include "core/instance/instance_lock.h"
#include "core/log/log.h"
#include "core/settings/settings.h"
#include "platform/webview/dialogs.h"
#include "shell/app_dirs.h"
#include "shell/browser_opener.h"
#include "shell/core_setup.h"
#include "shell/package_type.h"
#include "shell/picker.h"
#include "shell/tray.h"
#include "shell/tray_status.h"

namespace qv::shell {
namespace {

constexpr const char* kAlreadyRunning = "Quorvane is already running. Open it from the system tray / menu bar.";

void refuse_second_instance(const webview::AppHandle& app) {
  // The exit handling dereferences the TrayShell, so one must exist even here. Its flags start
  // false, so a close is not turned into a hide.
  app.state().manage(std::make_shared<TrayShell>());
  QV_INFO("quorvane_lib::single_instance", kAlreadyRunning);
  if (auto window = app.window("main")) {
    if (auto hidden = window->hide(); !hidden) {
      QV_WARN("quorvane_lib::single_instance", "could not hide the window of the refused instance",
              log::display("err", hidden.error().message));
    }
  }
  webview::MessageDialogRequest request{"Quorvane", kAlreadyRunning, webview::MessageLevel::Info,
                                        webview::MessageButtons::Ok, ""};
  // Copied into the callback, which may run after this function and its reference are gone.
  webview::AppHandle handle = app;
  webview::show_message_dialog(app, std::move(request), [handle](bool) { handle.exit(0); });
}

}  // namespace

std::expected<void, std::string> setup_app(const webview::AppHandle& app, async::Runtime& runtime,
                                           const std::shared_ptr<ipc::ManagedCore>& managed_core,
                                           const UpdateSource& updates) {
  const auto env = process_environment();
  auto data_dir = app_data_dir(env);
  if (!data_dir) return std::unexpected("unknown path");

  auto lock_slot = std::make_shared<InstanceLockSlot>();
  auto claim = claim_single_instance(*data_dir);
  if (claim) {
    lock_slot->put(std::move(*claim));
    app.state().manage(lock_slot);
  } else if (claim.error().kind() == InstanceClaimError::Kind::AlreadyRunning) {
    refuse_second_instance(app);
    return {};
  } else {
    // The lock slot is not put in the managed state on this path, so a later relaunch finds no
    // lock to release.
    QV_ERROR("quorvane_lib", "could not claim the data directory; starting unguarded",
             log::display("err", std::string(claim.error().display())));
  }

  // Probed once, before the Core is built, because both the Core and the TrayShell start from this
  // answer.
  const bool tray_available = probe_tray();

  auto config_dir = app_config_dir(env);
  if (!config_dir) std::fprintf(stderr, "no app config directory (unknown path); settings will not persist\n");

  CoreSetup setup;
  setup.data_dir = *data_dir;
  setup.config_dir = config_dir;
  setup.secrets = std::make_shared<accounts::OsKeychain>(std::string(kProductName));
  setup.browser = std::make_shared<DesktopBrowserOpener>();
  setup.picker = std::make_shared<DesktopFilePicker>(app);
  setup.flavour = install_flavour_for(built_package_type());
  setup.tray_available = tray_available;
  setup.update_endpoint = updates.endpoint;
  setup.update_public_key = updates.public_key;
  setup.update_ca_file = updates.ca_file;
  auto core = build_and_start_core(runtime, std::move(setup));
  if (!core) return std::unexpected(core_error_display(core.error()));

  // Published before the tray is set up, since drawing the icon asks the managed Core for its sync
  // status.
  managed_core->manage(*core);
  app.state().manage(managed_core);
  start_background_work(runtime, *core);

  const bool keep = settings_snapshot(*(*core)->settings).keep_running_in_tray;
  auto tray = std::make_shared<TrayShell>();
  // Both flags must be in place before apply_tray_setting, which reads availability to decide
  // whether to create an icon.
  tray->tray_available.store(tray_available);
  tray->keep_running_in_tray.store(keep);
  app.state().manage(tray);
  app.state().manage(std::make_shared<TrayIconSlot>());
  apply_tray_setting(app, keep);

  (*core)->sync->set_tray_listener(make_tray_sync_listener(app));
  // Comes last because the host's signal handler uses the TrayShell and may create or remove the
  // icon.
  watch_tray_host(app);
  return {};
}

}  // namespace qv::shell
