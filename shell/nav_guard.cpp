/*
 * Decides whether the window may follow a URL; one that does not parse is refused.
 */
#include "shell/nav_guard.h"

#include "platform/webview/origin.h"

namespace qv::shell {

bool allow_navigation(std::string_view url) {
  auto parts = webview::parse_url(url);
  return parts && parts->scheme == webview::kAssetScheme && parts->host == "localhost";
}

}  // namespace qv::shell
