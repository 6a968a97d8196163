/*
 * Answers what the page shows about this build and opens its legal pages, with both addresses
 * built from the same two paths.
 */
#include "core/legal/legal.h"
#include "core/service/service.h"
#include "core/updater/updater_config.h"

namespace qv {
namespace {
constexpr std::string_view kLicenceTermsPath = "/eula";
constexpr std::string_view kPrivacyNoticePath = "/privacy";
}  // namespace

Core::AppInfo Core::app_info() const {
  // The flavour is tested first, so a packaged build reports PackageManaged even when no updates
  // are configured.
  std::string support = "SelfUpdating";
  if (updater_config.flavour != updater::InstallFlavour::SelfUpdating)
    support = "PackageManaged";
  else if (!updater::updates_configured(updater_config))
    support = "NotConfigured";
  return AppInfo{version,
                 tray_available.load(),
                 updater_config.endpoint,
                 legal_page_address(kLicenceTermsPath),
                 legal_page_address(kPrivacyNoticePath),
                 std::move(support)};
}

// An ordinary function, not a coroutine: the address is built at the call, and the caller awaits
// the returned operation.
boost::asio::awaitable<std::expected<void, CoreError>> Core::app_open_licence_terms() {
  return open_page_in_browser(browser, legal_page_address(kLicenceTermsPath), "licence terms");
}

boost::asio::awaitable<std::expected<void, CoreError>> Core::app_open_privacy_notice() {
  return open_page_in_browser(browser, legal_page_address(kPrivacyNoticePath), "privacy notice");
}

}  // namespace qv
