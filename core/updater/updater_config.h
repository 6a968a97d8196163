// The updater's fixed settings, made once at start and read-only afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::updater {

// SelfUpdating installs replace themselves; Deb and Rpm belong to a system package manager.
enum class InstallFlavour { SelfUpdating, Deb, Rpm };

std::string_view install_flavour_name(InstallFlavour flavour);

struct UpdaterConfig {
  std::string endpoint;
  std::string public_key;
  std::string current_version;
  std::string user_agent;
  std::optional<std::string> target;
  std::optional<std::string> download_base;
  bool allow_http = false;
  // Replaces the system CA store for every updater request (test endpoints); none in a build.
  std::optional<std::filesystem::path> ca_file;
  InstallFlavour flavour = InstallFlavour::SelfUpdating;
};

UpdaterConfig build_updater_config(std::string_view version, InstallFlavour flavour);

// A build whose publisher set no key (or no endpoint) has no releases to look for.
bool updates_configured(const UpdaterConfig& config);

}  // namespace qv::updater
