// The shell's updater facility: it checks the update endpoint on its own and installs bytes it
// is given over the program file. The same in the window and the headless driver.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/updater/release.h"
#include "core/updater/updater_config.h"

namespace qv::shell {

struct UpdaterFacilitySettings {
  std::string endpoint;
  std::string public_key;
  std::optional<std::filesystem::path> ca_file;
  std::string current_version;
  updater::InstallFlavour flavour = updater::InstallFlavour::SelfUpdating;
  // What an install replaces; none when it is not known.
  std::optional<std::filesystem::path> program;
};

// One updater, built for each install.
class FacilityUpdater {
 public:
  FacilityUpdater(updater::UpdaterConfig config, updater::SemVer current, std::filesystem::path program)
      : config_(std::move(config)), current_(std::move(current)), program_(std::move(program)) {}

  // The release the endpoint offers now, none, or why the check failed.
  boost::asio::awaitable<std::expected<std::optional<updater::VerifiedRelease>, std::string>> check() const;
  std::expected<void, std::string> install(std::span<const std::byte> bytes) const;

 private:
  updater::UpdaterConfig config_;
  updater::SemVer current_;
  std::filesystem::path program_;
};

class UpdaterFacility {
 public:
  explicit UpdaterFacility(UpdaterFacilitySettings settings) : settings_(std::move(settings)) {}

  // Refused for package-managed installs and when the program's path is not known.
  std::expected<FacilityUpdater, std::string> build_updater() const;

 private:
  UpdaterFacilitySettings settings_;
};

}  // namespace qv::shell
