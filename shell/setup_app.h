// The set-up step: the instance claim, the tray probe, the one Core and the tray's wiring.
#pragma once
#include <expected>
#include <memory>
#include <string>
#include "base/async/runtime.h"
#include "platform/webview/application.h"
#include "shell/ipc/dispatcher.h"
#include "shell/updater/update_source.h"

namespace qv::shell {

// Main thread, once. A refused second instance answers success and exits when its dialog goes.
std::expected<void, std::string> setup_app(const webview::AppHandle& app, async::Runtime& runtime,
                                           const std::shared_ptr<ipc::ManagedCore>& managed_core,
                                           const UpdateSource& updates);

}  // namespace qv::shell
