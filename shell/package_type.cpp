/*
 * Turns the package name fixed at build time into a PackageType, and that into the updater's
 * install flavour.
 */
#include "shell/package_type.h"

#ifndef QV_PACKAGE_TYPE
#error "QV_PACKAGE_TYPE names the package type of the build"
#endif

namespace qv::shell {

// The match is exact and case-sensitive: "deb" gives Deb, "DEB" gives nullopt.
std::optional<PackageType> package_type_from_name(std::string_view name) {
  if (name == "deb") return PackageType::Deb;
  if (name == "rpm") return PackageType::Rpm;
  if (name == "appimage") return PackageType::AppImage;
  if (name == "msi") return PackageType::Msi;
  if (name == "nsis") return PackageType::Nsis;
  if (name == "none") return PackageType::None;
  return std::nullopt;
}

PackageType built_package_type() {
  // The build refuses any other name, so this never falls back.
  return package_type_from_name(QV_PACKAGE_TYPE).value_or(PackageType::None);
}

updater::InstallFlavour install_flavour_for(PackageType type) {
  // Without a default label, compilers can warn when a new PackageType is not listed here;
  // unlisted, it would count as SelfUpdating.
  switch (type) {
    case PackageType::Deb:
      return updater::InstallFlavour::Deb;
    case PackageType::Rpm:
      return updater::InstallFlavour::Rpm;
    case PackageType::AppImage:
    case PackageType::Msi:
    case PackageType::Nsis:
    case PackageType::None:
      break;
  }
  return updater::InstallFlavour::SelfUpdating;
}

}  // namespace qv::shell
