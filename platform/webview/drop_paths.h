#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::webview {

struct DroppedItems {
  std::vector<std::string> paths;  // native paths of the local files, in drop order
  std::uint32_t not_local = 0;     // items that name no local file (saturating)
};

// The items of a "text/uri-list" drop; comment lines are no items.
DroppedItems paths_from_uri_list(std::string_view uri_list);

}  // namespace qv::webview
