// IPv4 and IPv6 address parsing and serialisation (URL host rules).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::url {

using Ipv6 = std::array<std::uint16_t, 8>;

// Whether the last dot-separated part of a domain looks numeric, so the domain is IPv4.
bool ends_in_number(std::string_view domain);

// Accepts decimal, octal (leading 0) and hex (0x) parts, and 1 to 4 of them.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// Input without brackets; supports "::" compression and a trailing dotted IPv4.
std::optional<Ipv6> parse_ipv6(std::string_view input);
// Lower-case hex, longest run of two or more zero pieces compressed; no brackets.
std::string serialize_ipv6(const Ipv6& address);

}  // namespace qv::url
