// The package type this program was built for, and the install flavour it gives the updater.
#pragma once

#include <optional>
#include <string_view>

#include "core/updater/updater_config.h"

namespace qv::shell {

enum class PackageType { Deb, Rpm, AppImage, Msi, Nsis, None };

// "deb", "rpm", "appimage", "msi", "nsis" or "none"; anything else is none of them.
std::optional<PackageType> package_type_from_name(std::string_view name);

// Fixed when the program is built (a source build records none).
PackageType built_package_type();

// A system package manager owns Deb and Rpm installs; the others replace themselves.
updater::InstallFlavour install_flavour_for(PackageType type);

}  // namespace qv::shell
