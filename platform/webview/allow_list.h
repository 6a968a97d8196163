#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::webview {

// One admitted command: its exact name and the label of the window that may call it.
struct CommandPermission {
  std::string command;
  std::string window;
};

// The per-window command permissions, as data from the shell.
struct AllowList {
  std::vector<CommandPermission> permissions;
  // Origins ("scheme://host[:port]") counted as the application's own page.
  std::vector<std::string> origins;
};

// Where a call came from, as the native side sees it (never as the page claims it).
struct CallSite {
  std::string_view command;
  std::string_view window_label;
  bool from_main_webview = false;
  std::string_view origin;  // origin of the calling web view's current page; empty when unknown
};

// Admits the call or answers with the refusal text "Command <name> not allowed by ACL".
std::expected<void, std::string> check_call(const AllowList& list, const CallSite& site);

}  // namespace qv::webview
