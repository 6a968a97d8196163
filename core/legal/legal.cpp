#include "core/legal/legal.h"

#include "core/service/blocking.h"
#include "core/legal/legal_settings.h"
#include "core/log/log.h"

namespace qv {
namespace {
constexpr std::string_view kLegalTarget = "quorvane_core::legal";
}

std::string legal_page_address(std::string_view path) { return std::string(kProductSiteBase) + std::string(path); }

boost::asio::awaitable<std::expected<void, CoreError>> open_page_in_browser(std::shared_ptr<BrowserOpener> opener,
                                                                            std::string address,
                                                                            std::string label) {
  // The opener's own failure and the task's failure are told apart: the outer result is the
  // task's, the inner one the opener's.
  auto open = [opener, address]() -> std::expected<std::expected<void, IoError>, IoError> {
    return opener->open_url(address);
  };
  auto outcome = co_await run_blocking(std::move(open));
  if (!outcome) {
    QV_ERROR(kLegalTarget, "the browser-launch task failed", log::display("error", outcome.error().text),
             log::field("page", label));
    co_return std::unexpected(CoreError::internal("Could not open the " + label + "."));
  }
  if (!*outcome) {
    QV_WARN(kLegalTarget, "could not open a page in a browser", log::display("error", outcome->error().text),
            log::field("page", label));
    co_return std::unexpected(CoreError::browser_unavailable("Quorvane could not open a web browser on this computer."));
  }
  co_return std::expected<void, CoreError>{};
}

}  // namespace qv
