#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::webview {

// Name of the page global that carries the bridge, and of the native message handlers.
inline constexpr std::string_view kBridgeGlobal = "__QUORVANE_IPC__";
inline constexpr std::string_view kIpcHandlerName = "quorvaneIpc";
inline constexpr std::string_view kConsoleHandlerName = "quorvaneConsole";

struct BridgeScriptOptions {
  std::string invoke_key;
  std::string origin;  // the only origin in which the script installs itself
  std::string os = "linux";
};

// The document-start script of the application's own page (see the header comment in the .cpp).
std::string build_bridge_script(const BridgeScriptOptions& options);

// Test builds: forwards console messages, uncaught errors and policy violations to native.
std::string build_console_forward_script(std::string_view origin);

// The script native runs to hand the page the answer of call number `call` (see the .cpp).
std::string reply_delivery_script(std::uint64_t call, std::string_view reply);

// The script native runs to hand one channel envelope to the page.
std::string channel_delivery_script(std::uint64_t channel_id, std::string_view page_id, std::string_view envelope);

}  // namespace qv::webview
