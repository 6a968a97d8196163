/*
 * Looks up objects by type in the app's managed state; a missing core yields null, while a missing
 * tray ends the process.
 */
#include "shell/app_state.h"

#include <cstdlib>

#include "shell/ipc/dispatcher.h"
#include "shell/tray_status.h"

namespace qv::shell {

std::shared_ptr<Core> managed_core(const webview::AppHandle& app) {
  auto managed = app.state().get<ipc::ManagedCore>();
  return managed ? managed->get() : nullptr;
}

std::shared_ptr<TrayShell> tray_shell(const webview::AppHandle& app) {
  auto tray = app.state().get<TrayShell>();
  if (!tray) std::abort();
  return tray;
}

}  // namespace qv::shell
