// The driver's updater: its facility replaces the file given with --update-install-path (never
// the driver itself), and its relaunch stops the core as quit does, releases the lock and execs
// that file with the driver's arguments.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/async/runtime.h"
#include "core/instance/instance_lock.h"
#include "core/service/service.h"
#include "shell/updater/updater_facility.h"

namespace qv::driver {

struct DriverRelaunch {
  async::Runtime* runtime = nullptr;
  std::shared_ptr<Core> core;
  InstanceLockSlot* lock = nullptr;
  std::optional<std::filesystem::path> program;
  char** argv = nullptr;
};

std::function<std::shared_ptr<updater::UpdateInstaller>()> driver_update_installers(
    std::shared_ptr<const shell::UpdaterFacility> facility, DriverRelaunch relaunch);

}  // namespace qv::driver
