/*
 * Splits URLs into normalized parts and builds the origin strings that decide whether a page
 * belongs to the application. parse_url does the splitting, origin_of joins scheme, host and port
 * again, and is_asset_origin_url compares that result with the asset origin as a whole string.
 * Equal origins therefore compare equal whatever their letter case or a spelled-out default port.
 */
#include "platform/webview/origin.h"

#include <algorithm>
#include <cctype>

namespace qv::webview {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// Expects the scheme in lower case, as parse_url passes it.
std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return std::nullopt;
}

}  // namespace

std::string asset_origin() { return std::string(kAssetScheme) + "://" + std::string(kAssetHost); }

std::optional<UrlParts> parse_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || !std::ranges::all_of(scheme, is_scheme_char)) {
    return std::nullopt;
  }
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  const auto after = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  UrlParts parts;
  parts.scheme = lower(scheme);
  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  // An IPv6 address holds colons itself, so its port is looked for only after the closing bracket:
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const auto tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') return std::nullopt;
      port = tail.substr(1);
      has_port = true;
    }
  } else if (const auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
    has_port = true;
  }
  if (host.empty()) return std::nullopt;
  if (has_port && !std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::nullopt;
  }
  parts.host = lower(host);
  if (has_port && !port.empty() && default_port(parts.scheme) != port) parts.port = std::string(port);
  const auto path_end = after.find_first_of("?#");
  parts.path = std::string(after.substr(0, path_end));
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

std::optional<std::string> origin_of(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  std::string origin = parts->scheme + "://" + parts->host;
  if (parts->port) origin += ":" + *parts->port;
  return origin;
}

bool is_asset_origin_url(std::string_view url) { return origin_of(url) == asset_origin(); }

}  // namespace qv::webview
