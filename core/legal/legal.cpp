/*
 * Builds the addresses of site pages and opens an address through a BrowserOpener, logging the
 * cause of a failure and returning a plain user text in its place.
 */
#include "core/legal/legal.h"

#include "core/legal/legal_settings.h"
#include "core/log/log.h"

namespace qv {
namespace {
constexpr std::string_view kLegalTarget = "quorvane_core::legal";
}

// Joins the two parts as they are, with no slash added between them.
std::string legal_page_address(std::string_view path) { return std::string(kProductSiteBase) + std::string(path); }

// The parameters are taken by value so that they live in the coroutine across the suspension.
boost::asio::awaitable<std::expected<void, CoreError>> open_page_in_browser(std::shared_ptr<BrowserOpener> opener,
                                                                            std::string address, std::string label) {
  auto opening = opener->open_url(std::move(address));
  auto opened = co_await std::move(opening);
  if (!opened) {
    QV_WARN(kLegalTarget, "could not open a page in a browser", log::display("error", opened.error().text),
            log::field("page", label));
    co_return std::unexpected(
        CoreError::browser_unavailable("Quorvane could not open a web browser on this computer."));
  }
  co_return std::expected<void, CoreError>{};
}

}  // namespace qv
