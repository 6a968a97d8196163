// A parsed URL host and the host parser.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/url/url_error.h"

namespace qv::url {

enum class HostKind { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

struct Host {
  HostKind kind = HostKind::kEmpty;
  std::string text;                     // serialised; IPv6 in brackets
  std::uint32_t ipv4 = 0;               // kIpv4 only
  std::array<std::uint16_t, 8> ipv6{};  // kIpv6 only

  bool operator==(const Host& other) const { return text == other.text; }
};

// The domain "localhost", the IPv6 address ::1, or an IPv4 address whose first octet is 127.
bool is_local_host(const Host& host);

// Host parser of the URL Standard; `special` selects domain rules over opaque-host rules.
std::expected<Host, UrlError> parse_host(std::string_view input, bool special);

}  // namespace qv::url
