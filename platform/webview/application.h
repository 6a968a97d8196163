#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/webview/allow_list.h"
#include "platform/webview/assets.h"
#include "platform/webview/error.h"
#include "platform/webview/invocation.h"
#include "platform/webview/invoke_key.h"
#include "platform/webview/managed_state.h"

namespace qv::webview {

// An exit request with this code restarts the program once the loop has ended.
inline constexpr int kRestartExitCode = 2147483647;

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 1200;
  int height = 800;
  int min_width = 800;
  int min_height = 500;
  std::string start_path = "/index.html";
  bool accept_drops = true;
  // The default window icon, one PNG file per size; none leaves the desktop's default.
  std::vector<std::string> icon_pngs;
};

struct AppConfig {
  // The application identifier and the product name: the desktop entry is found by the first
  // (the program name, a Wayland app id), the X window class is the second.
  std::string identifier;
  std::string product_name;
  WindowConfig window;
  AssetTable assets;
  std::string content_security_policy;
  AllowList allow_list;
  // Test builds: copy the page's console, uncaught errors and policy violations to stderr.
  bool forward_console = false;
};

enum class WindowEventKind { CloseRequested, DragEntered, DragLeft, FilesDropped };

struct WindowEvent {
  std::string window_label;
  WindowEventKind kind = WindowEventKind::CloseRequested;
  std::vector<std::string> paths;  // FilesDropped: native paths in drop order
  std::uint32_t not_local = 0;     // FilesDropped: items that named no local file
  bool prevent_close = false;      // CloseRequested: set to keep the window
};

struct ReadyEvent {};
struct ExitRequestedEvent {
  std::optional<int> code;  // absent when the last window closed
  bool prevent = false;
};
struct ExitEvent {
  int code = 0;
};
using RunEvent = std::variant<ReadyEvent, WindowEvent, ExitRequestedEvent, ExitEvent>;

struct AppCore;

// Main-thread operations on a window; each fails when the window is gone or off the main thread.
class WindowHandle {
 public:
  const std::string& label() const { return label_; }
  std::expected<void, WebviewError> show() const;
  std::expected<void, WebviewError> hide() const;
  std::expected<void, WebviewError> unminimize() const;
  std::expected<void, WebviewError> focus() const;

 private:
  friend class AppHandle;
  WindowHandle(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

// A copyable handle to the running application; every operation is safe from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Runs work on the main thread, in posting order.
  void post(std::function<void()> work) const;
  // Asks to end with this code (an exit request that the run handler may prevent).
  void exit(int code) const;
  void restart() const { exit(kRestartExitCode); }
  ManagedState& state() const;
  std::optional<WindowHandle> window(std::string_view label) const;
  bool on_main_thread() const;

  std::shared_ptr<AppCore> core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
// Asked for every navigation to a URL outside the application's own origin; true lets it happen.
using NavigationHook = std::function<bool(std::string_view url)>;
using ConsoleSink = std::function<void(std::string_view level, std::string_view text)>;

class Application {
 public:
  // On the process's first thread; draws the run's invoke key and initialises GTK.
  static std::expected<Application, WebviewError> create(AppConfig config);

  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

  void set_commands(CommandTable commands);
  void set_setup(SetupHook hook);
  void set_navigation_hook(NavigationHook hook);
  void set_console_sink(ConsoleSink sink);

  AppHandle handle() const;
  const InvokeKey& invoke_key() const;

  // Creates the window, runs the set-up step, reports Ready and runs the loop until an exit
  // request passes; answers the exit code (kRestartExitCode for a restart).
  std::expected<int, WebviewError> run(RunEventHandler handler);
  // A restart was asked for after the loop had ended, when no exit request could carry it.
  bool restart_requested() const;

 private:
  explicit Application(std::shared_ptr<AppCore> core);
  std::shared_ptr<AppCore> core_;
};

// Replaces the process with a fresh start of `program` (the path saved at start: after an
// update /proc/self/exe names the old, deleted file) with the same arguments.
// Returns only when that start failed, with the process otherwise as it was left for the exec.
std::expected<void, WebviewError> relaunch_process(const std::string& program, char** argv);

// After a failed relaunch_process: this process's own program file (the old one, deleted or not)
// started again in its place with the same arguments. Returns only when that failed too.
std::expected<void, WebviewError> restart_this_program(char** argv);

}  // namespace qv::webview
