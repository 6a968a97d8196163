// RFC 3339 date-times in UTC, as the IAM Identity Center sign-in cache writes them.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace qv::aws::sso {

// "2030-01-01T00:00:00Z" or with a fraction "…:00.5Z": the separator is "T" and the zone an
// upper-case "Z"; numeric offsets are refused, as is a time the system clock cannot hold.
// The error names what is wrong, never quoting the text.
std::expected<std::chrono::system_clock::time_point, std::string> parse_rfc3339_utc(std::string_view text);

}  // namespace qv::aws::sso
