// Opens web pages with the desktop's URL opener.
#pragma once
#include <string_view>
#include "core/service/browser_opener.h"

namespace qv::shell {

// https anywhere; http only on the loopback sign-in hosts.
bool browser_url_allowed(std::string_view url);

class DesktopBrowserOpener final : public BrowserOpener {
 public:
  // Runs "xdg-open" with the URL as its one argument (no shell) and waits for it.
  std::expected<void, IoError> open_url(std::string_view url) override;
};

}  // namespace qv::shell
