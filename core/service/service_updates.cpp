// updates_check, updates_install and updates_relaunch.
#include <boost/asio/this_coro.hpp>

#include "core/log/log.h"
#include "core/service/service.h"
#include "core/updater/update_http.h"
#include "core/updater/update_signature.h"

namespace qv {
namespace {

constexpr std::string_view kUpdaterTarget = "quorvane_core::updater";
constexpr std::uint64_t kProgressStep = 524288;

// Has the same CheckFailed reason as the refusal for turned-off checks in updates_install; only
// the text tells the two apart.
CoreError not_configured() {
  return CoreError::update_unavailable(UpdateUnavailableReason::CheckFailed, "Updates are not set up for this build.");
}

CoreError package_managed() {
  return CoreError::update_unavailable(UpdateUnavailableReason::PackageManaged,
                                       "This copy of Quorvane was installed from a system package. Update Quorvane "
                                       "through your package manager.");
}

// "Started" once, then "Progress" every 524,288 bytes and at the declared length.
class ProgressReporter {
 public:
  explicit ProgressReporter(std::shared_ptr<const updater::UpdateProgressSink> sink) : sink_(std::move(sink)) {}

  // The first call announces the declared length and returns, leaving its own byte count
  // unreported. The counters have no lock, so calls must come one at a time.
  void observe(std::uint64_t received, std::optional<std::uint64_t> declared) {
    using Event = updater::UpdateProgress::Event;
    if (!started_) {
      started_ = true;
      report({Event::Started, declared, 0});
      return;
    }
    // Steps are measured from the last report, not from fixed multiples. With no declared length,
    // later counts of 300000, 600000 and 1000000 give one Progress, at 600000, since 1000000 -
    // 600000 is below the step. The declared length is tested separately so that a short last step
    // is still reported. The subtraction is unsigned, so `received` must not fall below `last_`.
    if (received - last_ >= kProgressStep || (declared && received == *declared)) {
      last_ = received;
      report({Event::Progress, std::nullopt, received});
    }
  }
  // Tests the pointer and then the callable behind it, so a null sink and an empty one both mean
  // no reports.
  void report(const updater::UpdateProgress& event) const {
    if (sink_ && *sink_) (*sink_)(event);
  }

 private:
  std::shared_ptr<const updater::UpdateProgressSink> sink_;
  bool started_ = false;
  std::uint64_t last_ = 0;
};

}  // namespace

// The local conditions are tested first, in order: the setting, the install flavour, the
// configuration and the build's own version. Only then is a release fetched, so a refused check
// causes no request.
boost::asio::awaitable<std::expected<updater::UpdateCheckResult, CoreError>> Core::updates_check() {
  using updater::UpdateCheckResult;
  // Turned-off checks are a success with a default result here, whereas updates_install treats
  // them as an error.
  if (!settings_snapshot(*settings).update_check_enabled) co_return UpdateCheckResult{};
  if (updater_config.flavour != updater::InstallFlavour::SelfUpdating) {
    QV_DEBUG(kUpdaterTarget, "skipping the update check: the package manager owns this install",
             log::field("flavour", updater::install_flavour_name(updater_config.flavour)));
    co_return std::unexpected(package_managed());
  }
  if (!updater::updates_configured(updater_config)) co_return std::unexpected(not_configured());
  auto current = updater::parse_own_version(updater_config);
  if (!current) co_return std::unexpected(std::move(current.error()));
  // The result has two layers: the outer one holds an error, and the inner one is empty when there
  // is nothing newer to offer.
  auto release = co_await updater::fetch_verified_release(updater_config, *current);
  if (!release) co_return std::unexpected(std::move(release.error()));
  if (!*release) co_return UpdateCheckResult{UpdateCheckResult::State::UpToDate, current->text(), std::nullopt};
  QV_INFO(kUpdaterTarget, "update available", log::field("version", (*release)->version));
  co_return UpdateCheckResult{UpdateCheckResult::State::Available, current->text(), std::move(**release)};
}

// Repeats the conditions of updates_check and fetches the release again, so the URL and signature
// come from this fetch and not from the caller. The request only supplies the version to compare.
// The steps then run strictly in order: download, signature check, install, and setting the flag
// that updates_relaunch needs.
boost::asio::awaitable<std::expected<void, CoreError>> Core::updates_install(
    updater::InstallUpdateRequest request, std::shared_ptr<const updater::UpdateProgressSink> progress,
    std::shared_ptr<updater::UpdateInstaller> installer) {
  if (!settings_snapshot(*settings).update_check_enabled) {
    co_return std::unexpected(CoreError::update_unavailable(UpdateUnavailableReason::CheckFailed,
                                                            "Update checks are turned off in settings."));
  }
  if (updater_config.flavour != updater::InstallFlavour::SelfUpdating) {
    QV_WARN(kUpdaterTarget, "refusing to install: the package manager owns this install",
            log::field("flavour", updater::install_flavour_name(updater_config.flavour)));
    co_return std::unexpected(package_managed());
  }
  if (!updater::updates_configured(updater_config)) co_return std::unexpected(not_configured());
  auto current = updater::parse_own_version(updater_config);
  if (!current) co_return std::unexpected(std::move(current.error()));
  auto found = co_await updater::fetch_verified_release(updater_config, *current);
  if (!found) co_return std::unexpected(std::move(found.error()));
  // An empty result is an error here, though updates_check reports the same case as UpToDate.
  if (!*found) co_return std::unexpected(CoreError::update_verification_failed("This build is already up to date."));
  // Moved into the coroutine's own frame, because the URL, signature and version are still needed
  // after the awaits below.
  const updater::VerifiedRelease release = std::move(**found);
  // If the user was offered 1.2.0 and this fetch finds 1.3.0, the install stops before the bundle
  // is downloaded, so nobody gets a version they did not agree to.
  if (request.version != release.version) {
    QV_WARN(kUpdaterTarget, "refusing to install a version other than the verified one",
            log::field("requested", request.version), log::field("verified", release.version));
    co_return std::unexpected(
        CoreError::update_verification_failed("The update offered has changed since it was checked. Check again."));
  }
  auto clients = updater::build_update_clients(updater_config, co_await boost::asio::this_coro::executor);
  if (!clients) co_return std::unexpected(std::move(clients.error()));
  // The URL is rewritten first and checked second, so the check covers the address that is really
  // downloaded.
  auto address =
      updater::check_update_url(updater::rewrite_download_url(updater_config, release.url), updater_config.allow_http);
  if (!address) co_return std::unexpected(std::move(address.error()));

  // Shared because a copy of the observer copies only the pointer: the counters stay common to all
  // copies, and the reporter is still used after the download.
  auto reporter = std::make_shared<ProgressReporter>(std::move(progress));
  // Named, not a temporary of the co_await expression, which g++ 12 may destroy twice.
  const updater::UpdateProgressObserver observer = [reporter](std::uint64_t received,
                                                              std::optional<std::uint64_t> declared) {
    reporter->observe(received, declared);
  };
  auto bundle =
      co_await updater::fetch_capped(*clients->bundle_client, *address, "update bundle", updater::kBundleCap, observer);
  if (!bundle) co_return std::unexpected(std::move(bundle.error()));
  // Declared before the test, never in it: g++ 12 destroys a coroutine's locals twice when a
  // co_return leaves an if-statement that declares one.
  auto verified = updater::verify_update_signature(updater_config.public_key, bundle->bytes(), release.signature);
  if (!verified) {
    QV_ERROR(kUpdaterTarget, "downloaded bundle failed signature check", log::field("version", release.version));
    co_return std::unexpected(CoreError::update_verification_failed(verified.error()));
  }
  // These two events go straight to report, as the byte steps in observe do not apply to them.
  reporter->report({updater::UpdateProgress::Event::Verified, std::nullopt, 0});
  reporter->report({updater::UpdateProgress::Event::Installing, std::nullopt, 0});
  // Hands over the same bytes in memory that passed the signature check; fetching or reading them
  // again here would break that link.
  auto installed = co_await installer->install(release, bundle->bytes());
  if (!installed) {
    co_return std::unexpected(std::move(installed.error()));
  }
  // Set only once the installer has succeeded, so a failed download, check or install does not by
  // itself enable a relaunch.
  update_installed.store(true);
  QV_INFO(kUpdaterTarget, "update installed; ready to relaunch", log::field("version", release.version));
  co_return std::expected<void, CoreError>{};
}

// Needs an earlier successful updates_install on the same Core: the flag belongs to Core, not to
// the installer passed in.
std::expected<void, CoreError> Core::updates_relaunch(const std::shared_ptr<updater::UpdateInstaller>& installer) {
  if (!update_installed.load()) {
    return std::unexpected(
        CoreError::invalid_input("update", "No installed update is waiting. Install an update first."));
  }
  return installer->relaunch();
}

}  // namespace qv
