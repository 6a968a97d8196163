// Run events: the window's close and drags, and the one quit sequence.
#pragma once
#include "base/async/runtime.h"
#include "platform/webview/application.h"

namespace qv::shell {

// Main thread, for every run event of the loop.
void on_run_event(const webview::AppHandle& app, async::Runtime& runtime, webview::RunEvent& event);

}  // namespace qv::shell
