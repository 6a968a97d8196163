#pragma once

// Internal: the shared state behind Application and AppHandle. GTK types allowed here.

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "platform/webview/application.h"
#include "platform/webview/ipc_router.h"
#include "platform/webview/main_thread_queue.h"

namespace qv::webview {

class WebWindow;

struct AppCore : std::enable_shared_from_this<AppCore> {
  AppConfig config;
  IpcPolicy policy;
  std::shared_ptr<MainThreadQueue> queue;
  ManagedState state;
  SetupHook setup;
  NavigationHook navigation;
  ConsoleSink console;
  RunEventHandler handler;
  std::thread::id main_thread;
  std::unique_ptr<WebWindow> window;
  std::atomic<bool> loop_running{false};
  std::atomic<bool> loop_ended{false};
  std::atomic<bool> restart_after_loop{false};
  int exit_code = 0;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  void emit(RunEvent& event);
  // Main thread: one exit request; when it passes, the loop ends with its code.
  void request_exit(std::optional<int> code);
  void on_window_destroyed();
  // Main thread; null when the window is gone or has another label.
  GtkWindow* gtk_window(std::string_view label) const;
};

}  // namespace qv::webview
