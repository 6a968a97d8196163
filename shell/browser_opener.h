// Opens web pages with the desktop's URL opener.
#pragma once
#include <string_view>
#include "core/service/browser_opener.h"

namespace qv::shell {

// https anywhere; http only on the loopback sign-in hosts.
bool browser_url_allowed(std::string_view url);

class DesktopBrowserOpener final : public BrowserOpener {
 public:
  // Launches "xdg-open" with the URL as its one argument (no shell).
  boost::asio::awaitable<std::expected<void, IoError>> open_url(std::string url) override;
};

}  // namespace qv::shell
