#include "platform/webview/application.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/webview/app_core.h"
#include "platform/webview/web_window.h"

namespace qv::webview {
namespace {

std::expected<void, WebviewError> main_thread_window_op(const std::shared_ptr<AppCore>& core, const std::string& label,
                                                        const char* what, void (*op)(GtkWindow*)) {
  if (!core->on_main_thread()) {
    return std::unexpected(WebviewError{std::string(what) + " must be called on the main thread"});
  }
  GtkWindow* window = core->gtk_window(label);
  if (window == nullptr) return std::unexpected(WebviewError{"the window " + label + " is gone"});
  op(window);
  return {};
}

}  // namespace

void AppCore::emit(RunEvent& event) {
  if (handler) handler(AppHandle(shared_from_this()), event);
}

void AppCore::request_exit(std::optional<int> code) {
  if (!loop_running.load()) return;
  RunEvent event = ExitRequestedEvent{code, false};
  emit(event);
  if (std::get<ExitRequestedEvent>(event).prevent) return;
  exit_code = code.value_or(0);
  loop_running.store(false);
  gtk_main_quit();
}

void AppCore::on_window_destroyed() {
  // The last (only) window closed: an exit request without a code.
  request_exit(std::nullopt);
}

GtkWindow* AppCore::gtk_window(std::string_view label) const {
  if (!window || label != window->label()) return nullptr;
  return window->gtk_window();
}

std::expected<void, WebviewError> WindowHandle::show() const {
  return main_thread_window_op(core_, label_, "show", [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
std::expected<void, WebviewError> WindowHandle::hide() const {
  return main_thread_window_op(core_, label_, "hide", [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}
std::expected<void, WebviewError> WindowHandle::unminimize() const {
  return main_thread_window_op(core_, label_, "unminimise", [](GtkWindow* w) { gtk_window_deiconify(w); });
}
std::expected<void, WebviewError> WindowHandle::focus() const {
  return main_thread_window_op(core_, label_, "focus", [](GtkWindow* w) { gtk_window_present(w); });
}

void AppHandle::post(std::function<void()> work) const { core_->queue->post(std::move(work)); }

void AppHandle::exit(int code) const {
  if (core_->loop_ended.load()) {
    // No loop left to ask. A restart is the program's to carry out once run() has returned.
    if (code == kRestartExitCode) {
      core_->restart_after_loop.store(true);
      return;
    }
    std::exit(code);
  }
  core_->queue->post([core = core_, code] { core->request_exit(code); });
}

ManagedState& AppHandle::state() const { return core_->state; }

std::optional<WindowHandle> AppHandle::window(std::string_view label) const {
  if (label != core_->config.window.label) return std::nullopt;
  return WindowHandle(core_, std::string(label));
}

bool AppHandle::on_main_thread() const { return core_->on_main_thread(); }

Application::Application(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;

Application::~Application() {
  if (core_) {
    // Handlers may hold AppHandles; dropping them here breaks the cycle back to the core.
    core_->window.reset();
    core_->handler = nullptr;
    core_->setup = nullptr;
    core_->navigation = nullptr;
    core_->console = nullptr;
    core_->policy.commands = CommandTable{};
  }
}

std::expected<Application, WebviewError> Application::create(AppConfig config) {
  auto key = InvokeKey::generate();
  if (!key) return std::unexpected(key.error());
  // Every window carries the names the desktop entry is matched by. GTK's start sets the class
  // from the program name, so the class is set after it.
  if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(WebviewError{"GTK could not be initialised"});
  if (!config.product_name.empty()) gdk_set_program_class(config.product_name.c_str());
  auto core = std::make_shared<AppCore>();
  core->policy = IpcPolicy{std::move(*key), config.allow_list, {}};
  core->config = std::move(config);
  core->queue = MainThreadQueue::create();
  core->main_thread = std::this_thread::get_id();
  return Application(std::move(core));
}

void Application::set_commands(CommandTable commands) { core_->policy.commands = std::move(commands); }
void Application::set_setup(SetupHook hook) { core_->setup = std::move(hook); }
void Application::set_navigation_hook(NavigationHook hook) { core_->navigation = std::move(hook); }
void Application::set_console_sink(ConsoleSink sink) { core_->console = std::move(sink); }
AppHandle Application::handle() const { return AppHandle(core_); }
const InvokeKey& Application::invoke_key() const { return core_->policy.key; }

std::expected<int, WebviewError> Application::run(RunEventHandler handler) {
  if (!core_->on_main_thread()) return std::unexpected(WebviewError{"run must be called on the main thread"});
  core_->handler = std::move(handler);
  auto window = WebWindow::create(*core_);
  if (!window) return std::unexpected(window.error());
  core_->window = std::move(*window);
  core_->window->load_start_page();
  core_->loop_running.store(true);
  const AppHandle app = handle();
  // Shown before the set-up step, which may hide it again (a refused second start).
  gtk_widget_show(GTK_WIDGET(core_->window->gtk_window()));
  if (core_->setup) {
    if (auto done = core_->setup(app); !done) {
      core_->loop_running.store(false);
      return std::unexpected(WebviewError{"error encountered during setup hook: " + done.error()});
    }
  }
  RunEvent ready = ReadyEvent{};
  core_->emit(ready);
  if (core_->loop_running.load()) gtk_main();
  core_->loop_running.store(false);
  core_->loop_ended.store(true);
  RunEvent exited = ExitEvent{core_->exit_code};
  core_->emit(exited);
  core_->window.reset();
  return core_->exit_code;
}

bool Application::restart_requested() const { return core_->restart_after_loop.load(); }

namespace {

// This process's children, from every thread's list.
std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream list(it->path() / "children");
    for (pid_t pid = 0; list >> pid;) out.push_back(pid);
  }
  return out;
}

bool is_webkit_helper(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  return std::getline(comm, name) && name.starts_with("WebKit");
}

// The page's helper processes outlive the window for a moment; left behind they would become
// children the new program never reaps. Others (a browser it opened) are only reaped if done.
void end_webkit_helpers() {
  std::vector<pid_t> helpers;
  for (pid_t pid : child_processes()) {
    if (is_webkit_helper(pid) && ::kill(pid, SIGTERM) == 0) helpers.push_back(pid);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!helpers.empty()) {
    std::erase_if(helpers, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    if (helpers.empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      for (pid_t pid : helpers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      break;
    }
    ::usleep(10000);
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Nothing of this process's open files passes to a new program; a failed exec keeps them all.
void close_files_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel without the flag: each descriptor by hand.
  std::vector<int> fds;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    char* stop = nullptr;
    const long fd = std::strtol(name.c_str(), &stop, 10);
    if (stop != name.c_str() && *stop == '\0' && fd > 2) fds.push_back(static_cast<int>(fd));
  }
  for (int fd : fds) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

std::expected<void, WebviewError> relaunch_process(const std::string& program, char** argv) {
  end_webkit_helpers();
  close_files_on_exec();
  ::execv(program.c_str(), argv);
  return std::unexpected(WebviewError{std::string("could not start the program again: ") + std::strerror(errno)});
}

std::expected<void, WebviewError> restart_this_program(char** argv) {
  end_webkit_helpers();
  close_files_on_exec();
  // The kernel still holds the running file, even where an update renamed another over it.
  ::execv("/proc/self/exe", argv);
  return std::unexpected(WebviewError{std::string("could not start this program again: ") + std::strerror(errno)});
}

}  // namespace qv::webview
