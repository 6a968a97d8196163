// The installer the shell hands to the core: installs only bytes the core verified, once the
// facility offers the very same release, and restarts the program.
#pragma once

#include <functional>
#include <memory>

#include "core/updater/update_records.h"
#include "shell/updater/updater_facility.h"

namespace qv::shell {

// Asks the shell to restart the program; success means the restart is under way.
using RelaunchRequest = std::function<std::expected<void, CoreError>()>;

class ShellUpdateInstaller final : public updater::UpdateInstaller {
 public:
  // A null facility fails every install; a null relaunch fails every relaunch.
  ShellUpdateInstaller(std::shared_ptr<const UpdaterFacility> facility, RelaunchRequest relaunch)
      : facility_(std::move(facility)), relaunch_(std::move(relaunch)) {}

  boost::asio::awaitable<std::expected<void, CoreError>> install(const updater::VerifiedRelease& release,
                                                                 std::span<const std::byte> bytes) override;
  std::expected<void, CoreError> relaunch() override;

 private:
  std::shared_ptr<const UpdaterFacility> facility_;
  RelaunchRequest relaunch_;
};

}  // namespace qv::shell
