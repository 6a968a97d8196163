/*
 * Holds one GTK window together with the WebKit view inside it, and turns the signals of both into
 * work on one object. Callers obtain it from create(), which yields either an owned window or an
 * error, since the constructor is private. GTK and WebKit then call the static handlers, each of
 * which receives the object as its last argument.
 */
#pragma once

// Internal: the GTK window with its web view, asset scheme, bridge, policy and drops.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/webview/channel.h"
#include "platform/webview/error.h"
#include "platform/webview/gobject_ptr.h"

namespace qv::webview {

struct AppCore;

class WebWindow {
 public:
  static std::expected<std::unique_ptr<WebWindow>, WebviewError> create(AppCore& core);
  // Defined out of line, because DropState is incomplete here and unique_ptr needs the full type
  // to delete it.
  ~WebWindow();

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const std::string& label() const;
  void load_start_page();

 private:
  explicit WebWindow(AppCore& core);

  // Static because GTK's C callbacks carry no this pointer; self must therefore outlive the signal
  // connections.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self);
  static gboolean on_console_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void renew_page();
  void install_drop_target();

  AppCore& core_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  // Plain pointers keep no reference, so this one and view_ are invalid once the window is
  // destroyed.
  GtkWindow* window_ = nullptr;    // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::shared_ptr<PageLife> page_;
  std::shared_ptr<ChannelSink> channel_sink_;
  std::shared_ptr<struct ViewLink> link_;
  std::unique_ptr<struct DropState> drops_;
  std::uint64_t calls_ = 0;  // numbers the page's calls, main thread only
};

}  // namespace qv::webview
