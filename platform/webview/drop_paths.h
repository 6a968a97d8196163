#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::webview {

// Native paths of the file URLs in a "text/uri-list" drop, in order; comment lines and
// URLs that name no local file are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace qv::webview
