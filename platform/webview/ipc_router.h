#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/webview/allow_list.h"
#include "platform/webview/invocation.h"
#include "platform/webview/invoke_key.h"
#include "platform/webview/ipc_refusals.h"

namespace qv::webview {

// What the router checks every call against.
struct IpcPolicy {
  InvokeKey key;
  AllowList allow_list;
  CommandTable commands;
};

// One raw message from a page, with the facts the native side knows about its sender.
struct IncomingMessage {
  std::string_view text;
  std::string window_label;
  bool from_main_webview = false;
  std::string origin;
  std::shared_ptr<ReplySink> reply;
  std::shared_ptr<const PageLife> page;
  std::shared_ptr<ChannelSink> channels;
};

// Checks the key, then the table (an unknown name is "not found" in every window), then the
// allow-list, and hands the call to its handler; every refusal answers the call at once.
void route_message(const IpcPolicy& policy, IncomingMessage message);

}  // namespace qv::webview
