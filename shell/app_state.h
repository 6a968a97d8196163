// The shell's objects in the application's managed state, for callbacks that get only the app.
#pragma once
#include <memory>
#include "platform/webview/application.h"

namespace qv {
class Core;
}

namespace qv::shell {

struct TrayShell;

// The running core, or null before set-up made one and after it stopped.
std::shared_ptr<Core> managed_core(const webview::AppHandle& app);

// The tray's state; set-up always hands one over.
std::shared_ptr<TrayShell> tray_shell(const webview::AppHandle& app);

}  // namespace qv::shell
