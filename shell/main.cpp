// quorvane: the desktop program. Builds the window from the embedded context, hands page calls
// to the dispatcher and ends through the one quit sequence.
#include <glib-unix.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/async/runtime.h"
#include "core/instance/instance_lock.h"
#include "core/log/log.h"
#include "core/service/service.h"
#include "platform/webview/application.h"
#include "shell/app_context.h"
#include "shell/app_state.h"
#include "shell/core_setup.h"
#include "shell/ipc_bridge.h"
#include "shell/nav_guard.h"
#include "shell/package_type.h"
#include "shell/run_events.h"
#include "shell/setup_app.h"
#include "shell/tray.h"
#include "shell/updater/program_file.h"
#include "shell/updater/shell_update_installer.h"
#include "shell/updater/update_source.h"

namespace {

using ContextResult = std::expected<qv::webview::AppConfig, std::string>;

void* build_context_on_thread(void* slot) {
  *static_cast<std::optional<ContextResult>*>(slot) = qv::shell::build_app_context(qv::shell::process_environment());
  return nullptr;
}

// The context is built on its own thread with an 8 MiB stack; a failure there ends with 101.
qv::webview::AppConfig build_context_or_exit() {
  std::optional<ContextResult> slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, build_context_on_thread, &slot);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    std::abort();
  }
  pthread_setname_np(thread, "create-context");
  pthread_join(thread, nullptr);
  if (!slot || !*slot) {
    std::fprintf(stderr, "%s\n", slot ? slot->error().c_str() : "no context");
    std::fprintf(stderr, "the generated context failed during creation\n");
    std::exit(101);
  }
  return std::move(**slot);
}

gboolean on_terminate_signal(gpointer data) {
  // Ending from outside takes the same path as "Quit Quorvane".
  static_cast<qv::webview::AppHandle*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

int run(char** argv) {
  // Saved before anything can rename an update over it: /proc/self/exe then names the old file.
  const qv::shell::UpdateSource updates = qv::shell::update_source_at_start(qv::shell::process_environment(), argv);
  const std::optional<std::filesystem::path> program = updates.program;
  qv::log::init_logging();
  std::signal(SIGPIPE, SIG_IGN);
  if (program) qv::shell::remove_leftover_updates(*program);

  auto context = build_context_or_exit();
  auto application = qv::webview::Application::create(std::move(context));
  if (!application) {
    std::fprintf(stderr, "error while building Quorvane: %s\n", application.error().message.c_str());
    std::abort();
  }
  // The runtime outlives the application, whose managed state holds the core.
  auto runtime = std::make_unique<qv::async::Runtime>();
  auto app = std::make_unique<qv::webview::Application>(std::move(*application));
  const qv::webview::AppHandle handle = app->handle();

  app->set_navigation_hook([](std::string_view url) { return qv::shell::allow_navigation(url); });
  auto managed_core = std::make_shared<qv::ipc::ManagedCore>();
  qv::ipc::ShellHooks hooks;
  hooks.apply_tray_setting = [handle](bool on) {
    handle.post([handle, on] { qv::shell::apply_tray_setting(handle, on); });
    return true;
  };
  hooks.refresh_tray_status = [handle] { qv::shell::refresh_tray_status(handle); };
  // The updater facility, registered before set-up with this run's endpoint and key.
  app->handle().state().manage(std::make_shared<const qv::shell::UpdaterFacility>(qv::shell::UpdaterFacilitySettings{
      updates.endpoint, updates.public_key, updates.ca_file, std::string(qv::shell::kAppVersion),
      qv::shell::install_flavour_for(qv::shell::built_package_type()), program}));
  hooks.update_installer = [handle, program]() -> std::shared_ptr<qv::updater::UpdateInstaller> {
    return std::make_shared<qv::shell::ShellUpdateInstaller>(
        handle.state().get<const qv::shell::UpdaterFacility>(),
        [handle, program]() -> std::expected<void, qv::CoreError> {
          // Checked while everything still runs: a program that cannot start leaves this one up.
          if (auto runs = qv::shell::check_program_runs(program ? *program : "/proc/self/exe"); !runs) {
            std::fprintf(stderr, "will not relaunch Quorvane: %s\n", runs.error().c_str());
            return std::unexpected(qv::CoreError::internal("The updated program cannot be started."));
          }
          handle.restart();
          return {};
        });
  };
  auto dispatcher = std::make_shared<qv::ipc::Dispatcher>(runtime->executor(), managed_core, std::move(hooks));
  app->set_commands(qv::shell::ipc_command_table(dispatcher));
  qv::async::Runtime& rt = *runtime;
  app->set_setup([&rt, managed_core, &updates](const qv::webview::AppHandle& a) {
    return qv::shell::setup_app(a, rt, managed_core, updates);
  });

  auto signal_handle = std::make_unique<qv::webview::AppHandle>(handle);
  const guint term_source = g_unix_signal_add(SIGTERM, on_terminate_signal, signal_handle.get());
  const guint int_source = g_unix_signal_add(SIGINT, on_terminate_signal, signal_handle.get());

  auto code = app->run(
      [&rt](const qv::webview::AppHandle& a, qv::webview::RunEvent& event) { qv::shell::on_run_event(a, rt, event); });
  g_source_remove(term_source);
  g_source_remove(int_source);
  if (!code) {
    std::fprintf(stderr, "Failed to setup app: %s\n", code.error().message.c_str());
    std::abort();
  }
  if (*code == qv::webview::kRestartExitCode || app->restart_requested()) {
    // The restart's exit request stopped the core and released the lock; a restart asked after
    // the loop had ended does both here. The saved program then runs in place of this process.
    if (auto core = qv::shell::managed_core(handle)) (void)rt.block_on(core->shutdown(std::chrono::seconds(5)));
    if (auto slot = handle.state().get<qv::InstanceLockSlot>()) slot->release();
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string path = program ? program->string() : std::string("/proc/self/exe");
    if (auto relaunched = qv::webview::relaunch_process(path, argv); !relaunched) {
      // Everything is stopped by now; rather than leave nothing running, this version starts again.
      std::fprintf(stderr, "could not relaunch Quorvane: %s; starting this version again\n",
                   relaunched.error().message.c_str());
      if (auto again = qv::webview::restart_this_program(argv); !again) {
        std::fprintf(stderr, "could not start Quorvane again: %s\n", again.error().message.c_str());
      }
    }
    return 1;
  }
  qv::shell::stop_runtime_for_exit(rt);
  return *code;
}

}  // namespace

int main(int, char** argv) { return run(argv); }
