#include "core/legal/legal.h"
#include "core/service/service.h"

namespace qv {

Core::AppInfo Core::app_info() const { return AppInfo{version, tray_available.load()}; }

boost::asio::awaitable<std::expected<void, CoreError>> Core::app_open_licence_terms() {
  return open_page_in_browser(browser, legal_page_address("/eula"), "licence terms");
}

boost::asio::awaitable<std::expected<void, CoreError>> Core::app_open_privacy_notice() {
  return open_page_in_browser(browser, legal_page_address("/privacy"), "privacy notice");
}

}  // namespace qv
