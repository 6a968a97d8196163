#include "tools/ipc_driver/driver_updates.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/log/log.h"
#include "shell/updater/program_file.h"
#include "shell/updater/shell_update_installer.h"

namespace qv::driver {

std::function<std::shared_ptr<updater::UpdateInstaller>()> driver_update_installers(
    std::shared_ptr<const shell::UpdaterFacility> facility, DriverRelaunch relaunch) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  shell::RelaunchRequest request = [relaunch, started]() -> std::expected<void, CoreError> {
    if (!relaunch.program) return std::unexpected(CoreError::internal("The program cannot be restarted."));
    // Checked while everything still runs: a program that cannot start leaves this one up.
    if (auto runs = shell::check_program_runs(*relaunch.program); !runs) {
      std::fprintf(stderr, "quorvane-ipc: will not relaunch: %s\n", runs.error().c_str());
      return std::unexpected(CoreError::internal("The updated program cannot be started."));
    }
    if (started->exchange(true)) return {};  // already under way
    // Off the runtime, which the core's shut-down needs; the exec ends every thread.
    std::thread([relaunch] {
      QV_INFO("quorvane_lib", "an update relaunch was requested");
      (void)relaunch.runtime->block_on(relaunch.core->shutdown(std::chrono::seconds(5)));
      relaunch.lock->release();
      // Not fflush(nullptr): the main thread holds standard input's lock while it reads a line.
      std::fflush(stdout);
      std::fflush(stderr);
      ::execv(relaunch.program->c_str(), relaunch.argv);
      // Everything is stopped by now; rather than leave nothing running, the driver starts again.
      std::fprintf(stderr, "quorvane-ipc: could not relaunch: %s; starting the driver again\n", std::strerror(errno));
      std::fflush(stderr);
      ::execv("/proc/self/exe", relaunch.argv);
      std::fprintf(stderr, "quorvane-ipc: could not start again: %s\n", std::strerror(errno));
      std::_Exit(1);
    }).detach();
    return {};
  };
  return [facility, request] { return std::make_shared<shell::ShellUpdateInstaller>(facility, request); };
}

}  // namespace qv::driver
