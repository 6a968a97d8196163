/*
 * Filters a page address through an allow check before handing it to the desktop's opener; a
 * refused address starts no program and returns invalid_argument.
 */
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
  // Whole-host comparison: http on localhost.example.com is refused, though it begins with
  // localhost.
  return parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]";
}

boost::asio::awaitable<std::expected<void, IoError>> DesktopBrowserOpener::open_url(std::string url) {
  if (!browser_url_allowed(url)) {
    co_return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument), "refused a page address"});
  }
  auto launching = launch_program("xdg-open", std::move(url));
  co_return co_await std::move(launching);
}

}  // namespace qv::shell
