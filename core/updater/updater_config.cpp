/*
 * Fills the updater's settings from the build's constants, the running version and the install
 * flavour, then tells from the key and endpoint whether updates are possible.
 */
#include "core/updater/updater_config.h"

#include "base/text/unicode_space.h"
#include "core/updater/build_settings.h"

namespace qv::updater {

std::string_view install_flavour_name(InstallFlavour flavour) {
  switch (flavour) {
    case InstallFlavour::SelfUpdating:
      return "SelfUpdating";
    case InstallFlavour::Deb:
      return "Deb";
    case InstallFlavour::Rpm:
      return "Rpm";
  }
  // Reached only by a value outside the three enumerators.
  return "SelfUpdating";
}

UpdaterConfig build_updater_config(std::string_view version, InstallFlavour flavour) {
  UpdaterConfig config;
  config.endpoint = std::string(kUpdateEndpoint);
  // Trimmed so that a key of white space alone becomes empty and updates_configured returns false.
  config.public_key = std::string(trim_unicode_space(kUpdatePublicKey));
  config.current_version = std::string(version);
  config.user_agent = "Quorvane/" + config.current_version;
  config.target = "linux-x86_64";
  config.flavour = flavour;
  return config;
}

bool updates_configured(const UpdaterConfig& config) { return !config.public_key.empty() && !config.endpoint.empty(); }

}  // namespace qv::updater
