/*
 * Splits a dropped URI list into local paths and a count of the items that name no local file.
 */
#include "platform/webview/drop_paths.h"

#include <glib.h>

#include <string_view>

#include "platform/webview/gobject_ptr.h"

namespace qv::webview {

DroppedItems paths_from_uri_list(std::string_view uri_list) {
  DroppedItems items;
  const std::string text(uri_list);
  GStrvPtr uris(g_uri_list_extract_uris(text.c_str()));
  for (gchar** uri = uris.get(); uri && *uri; ++uri) {
    gchar* raw_host = nullptr;
    // Gives null for a URI that is not a valid file URI, which then counts as not local. The host
    // stays null when the URI names none; otherwise it is a separate string that has to be freed
    // too.
    GCharPtr path(g_filename_from_uri(*uri, &raw_host, nullptr));
    GCharPtr host(raw_host);
    // A file URL of another machine names nothing on this one.
    if (path && (!host || std::string_view(host.get()) == "localhost")) {
      items.paths.emplace_back(path.get());
    } else if (items.not_local < UINT32_MAX) {
      ++items.not_local;
    }
  }
  return items;
}

}  // namespace qv::webview
