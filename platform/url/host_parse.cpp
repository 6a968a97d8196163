/*
 * Turns the host part of a URL into a typed Host by one of three routes. A leading bracket means
 * IPv6 whatever the scheme. Otherwise a non-special scheme gets an opaque host that is only
 * checked and escaped, while a special one is percent-decoded, mapped to ASCII, checked for
 * forbidden bytes and then tried as IPv4. That check follows decoding because an escape such as
 * "%2F" can produce a forbidden byte.
 */
#include <string>
#include <string_view>

#include "platform/url/host.h"
#include "platform/url/idna.h"
#include "platform/url/ip_address.h"
#include "platform/url/percent_encode.h"

namespace qv::url {
namespace {

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::unexpected<UrlError> host_error(const char* message) {
  return std::unexpected(UrlError{UrlErrorCode::kInvalidHost, message});
}

std::expected<Host, UrlError> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (c != '%' && is_forbidden_host_byte(static_cast<unsigned char>(c))) {
      return host_error("The host contains a character that is not allowed.");
    }
  }
  Host host{HostKind::kOpaque, {}};
  // This set leaves '%' alone, so an escape already in the input, such as "%41", is not encoded
  // twice.
  percent_encode_append(host.text, input, EncodeSet::kC0Control);
  return host;
}

}  // namespace

std::expected<Host, UrlError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here too, so the length is at least 2 below and the subtraction cannot
    // wrap.
    if (input.back() != ']') return host_error("The IPv6 address has no closing bracket.");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return host_error("That is not a valid IPv6 address.");
    Host host{HostKind::kIpv6, "[" + serialize_ipv6(*v6) + "]"};
    host.ipv6 = *v6;
    return host;
  }
  if (!special) return parse_opaque_host(input);
  if (input.empty()) return host_error("The URL has no host.");

  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return host_error("The host name is not a valid domain.");
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return host_error("The host contains a character that is not allowed.");
    }
  }
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return host_error("That is not a valid IPv4 address.");
    Host host{HostKind::kIpv4, serialize_ipv4(*v4)};
    host.ipv4 = *v4;
    return host;
  }
  return Host{HostKind::kDomain, std::move(*ascii)};
}

}  // namespace qv::url
