#include "shell/browser_opener.h"

#include <string>

#include "platform/webview/origin.h"
#include "shell/run_program.h"

namespace qv::shell {

bool browser_url_allowed(std::string_view url) {
  auto parts = webview::parse_url(url);
  if (!parts || parts->host.empty()) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http") return false;
  return parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]";
}

std::expected<void, IoError> DesktopBrowserOpener::open_url(std::string_view url) {
  if (!browser_url_allowed(url)) {
    return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument), "refused a page address"});
  }
  return run_program_with_argument("xdg-open", url);
}

}  // namespace qv::shell
