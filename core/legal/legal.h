// The product web site's legal pages and how they reach the user's browser.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/service/browser_opener.h"

namespace qv {

inline constexpr std::string_view kIpcContractVersion = "1.25.0";

// The base address (scheme and host) followed by the page's path.
std::string legal_page_address(std::string_view path);

// Opens the address in the browser; `label` names the page in logs and texts.
boost::asio::awaitable<std::expected<void, CoreError>> open_page_in_browser(std::shared_ptr<BrowserOpener> opener,
                                                                            std::string address, std::string label);

}  // namespace qv
