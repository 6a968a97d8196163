/*
 * build_updater() turns away settings that cannot lead to an install, then copies the rest into a
 * FacilityUpdater that no longer depends on the facility. Its check() and install() are
 * independent: install() writes whatever bytes it is given, so the caller must check and compare
 * the release first.
 */
#include "shell/updater/updater_facility.h"

#include "core/errors/core_error.h"
#include "shell/updater/program_file.h"

namespace qv::shell {

std::expected<FacilityUpdater, std::string> UpdaterFacility::build_updater() const {
  if (settings_.flavour != updater::InstallFlavour::SelfUpdating) {
    return std::unexpected("a " + std::string(updater::install_flavour_name(settings_.flavour)) +
                           " install is updated by its package manager");
  }
  if (!settings_.program) return std::unexpected(std::string("the program's path is not known"));
  // A version that does not parse stops the build, so check() has a parsed one to pass on.
  auto current = updater::parse_semver(settings_.current_version);
  if (!current)
    return std::unexpected("the version " + settings_.current_version + " is not valid: " + current.error());
  updater::UpdaterConfig config = updater::build_updater_config(settings_.current_version, settings_.flavour);
  // Set after build_updater_config, so these settings replace whatever endpoint, key and CA file
  // it filled in.
  config.endpoint = settings_.endpoint;
  config.public_key = settings_.public_key;
  config.ca_file = settings_.ca_file;
  return FacilityUpdater(std::move(config), std::move(*current), *settings_.program);
}

boost::asio::awaitable<std::expected<std::optional<updater::VerifiedRelease>, std::string>> FacilityUpdater::check()
    const {
  auto found = co_await updater::fetch_verified_release(config_, current_);
  if (!found) co_return std::unexpected(found.error().message());
  co_return std::move(*found);
}

std::expected<void, std::string> FacilityUpdater::install(std::span<const std::byte> bytes) const {
  return replace_program_file(program_, bytes);
}

}  // namespace qv::shell
