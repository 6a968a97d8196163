/*
 * Checks the mapping from a package name to its type and from there to the way it is updated, then
 * compares the type compiled into the build with the configured name.
 */
#include "shell/package_type.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(PackageType, OnlyPackageManagedInstallsLeaveUpdatesToTheirManager) {
  struct Case {
    const char* name;
    PackageType type;
    updater::InstallFlavour flavour;
  };
  const Case cases[] = {
      {"deb", PackageType::Deb, updater::InstallFlavour::Deb},
      {"rpm", PackageType::Rpm, updater::InstallFlavour::Rpm},
      {"appimage", PackageType::AppImage, updater::InstallFlavour::SelfUpdating},
      {"msi", PackageType::Msi, updater::InstallFlavour::SelfUpdating},
      {"nsis", PackageType::Nsis, updater::InstallFlavour::SelfUpdating},
      {"none", PackageType::None, updater::InstallFlavour::SelfUpdating},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(package_type_from_name(c.name), c.type) << c.name;
    EXPECT_EQ(install_flavour_for(c.type), c.flavour) << c.name;
  }
  // Names must match exactly, including case and trailing blanks. An unknown name gives an empty
  // optional, which differs from the real value None that "none" gives.
  for (const char* name : {"", "Deb", "debian", "none ", "rpm\n"}) EXPECT_FALSE(package_type_from_name(name)) << name;
}

TEST(PackageType, TheBuildRecordsItsConfiguredType) {
  EXPECT_EQ(package_type_from_name(QV_CONFIGURED_PACKAGE_TYPE), built_package_type());
}

}  // namespace
}  // namespace qv::shell
