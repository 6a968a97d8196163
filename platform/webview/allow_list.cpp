/*
 * Admits a call only from the main web view, on a listed origin, with one permission matching both
 * command and window exactly; an empty origin is refused even if listed.
 */
#include "platform/webview/allow_list.h"

#include <algorithm>

namespace qv::webview {

std::expected<void, std::string> check_call(const AllowList& list, const CallSite& site) {
  const bool own_origin = !site.origin.empty() && std::ranges::find(list.origins, site.origin) != list.origins.end();
  const bool admitted =
      own_origin && site.from_main_webview && std::ranges::any_of(list.permissions, [&](const CommandPermission& p) {
        return p.command == site.command && p.window == site.window_label;
      });
  if (admitted) return {};
  return std::unexpected("Command " + std::string(site.command) + " not allowed by ACL");
}

}  // namespace qv::webview
