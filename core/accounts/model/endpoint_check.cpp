/*
 * Accepts https endpoints, and http ones only for the local machine, by cutting the URL apart as
 * text.
 */
#include "core/accounts/model/endpoint_check.h"

namespace qv::accounts {
namespace {

std::unexpected<CoreError> refuse(const char* message) {
  return std::unexpected(CoreError::invalid_input("endpoint.url", message));
}

}  // namespace

std::expected<void, CoreError> check_endpoint_url(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos)
    return refuse("An endpoint URL must start with https:// (or http:// for localhost).");
  const std::string_view scheme = url.substr(0, sep);
  if (scheme != "https" && scheme != "http")
    return refuse("An endpoint URL must start with https:// (or http:// for localhost).");
  std::string_view rest = url.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (scheme == "http") {
    std::string_view host;
    if (!authority.empty() && authority.front() == '[') {
      // An IPv6 host contains colons, so it ends at the bracket: "[::1]:9000" gives "::1". Other
      // hosts end at the first colon, so "localhost:9000" gives "localhost".
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return refuse("A plain http:// endpoint is only allowed for localhost.");
      host = authority.substr(1, close - 1);
    } else {
      host = authority.substr(0, authority.find(':'));
    }
    if (host != "localhost" && host != "127.0.0.1" && host != "::1")
      return refuse("A plain http:// endpoint is only allowed for localhost.");
  }
  if (authority.empty()) return refuse("An endpoint URL must contain a host.");
  if (authority.find('@') != std::string_view::npos)
    return refuse("An endpoint URL must not contain a username or password.");
  // Scans the whole URL, path and query included, not just the host.
  for (char c : url) {
    if (c == ' ' || c == '\\' || c == '\0' || c == '\r' || c == '\n')
      return refuse("An endpoint URL must not contain spaces, backslashes or control characters.");
  }
  return {};
}

}  // namespace qv::accounts
