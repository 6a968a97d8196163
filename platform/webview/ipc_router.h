#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/webview/allow_list.h"
#include "platform/webview/invocation.h"
#include "platform/webview/invoke_key.h"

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

// Refusal texts of the checks, in the order they are made.
std::string invalid_message_text();
std::string invalid_key_text();
std::string not_found_text(std::string_view command);

// Checks the key, then the allow-list, then the table, and hands the call to its handler;
// every refusal answers the call at once.
void route_message(const IpcPolicy& policy, IncomingMessage message);

}  // namespace qv::webview
