#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::webview {

// The custom scheme the front end is served from, always on host "localhost".
inline constexpr std::string_view kAssetScheme = "quorvane";
inline constexpr std::string_view kAssetHost = "localhost";
// "quorvane://localhost": the only origin that gets the bridge.
std::string asset_origin();

struct UrlParts {
  std::string scheme;               // lower case
  std::string host;                 // lower case; brackets kept for IPv6
  std::optional<std::string> port;  // as written, default ports removed
  std::string path;                 // percent-escapes kept
};

// Splits a hierarchical URL ("scheme://authority/path..."); none for "about:", "data:" and the like.
std::optional<UrlParts> parse_url(std::string_view url);

// "scheme://host[:port]" of a hierarchical URL with a host, else none.
std::optional<std::string> origin_of(std::string_view url);

bool is_asset_origin_url(std::string_view url);

}  // namespace qv::webview
