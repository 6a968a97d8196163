// The times of S3 answers as Unix milliseconds, rounded down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::s3 {

// Seconds and nanoseconds (0..999,999,999) since the epoch as milliseconds; none on overflow.
std::optional<std::int64_t> unix_millis(std::int64_t seconds, std::uint32_t nanos);

// "2024-05-01T12:00:00.123Z" or with a "+hh:mm" offset (the form of listings). None for an
// empty or unreadable text and for a time that does not fit.
std::optional<std::int64_t> iso8601_millis(std::string_view text);
// Absent stays absent.
inline std::optional<std::int64_t> optional_iso8601_millis(const std::optional<std::string>& text) {
  return text ? iso8601_millis(std::string_view(*text)) : std::nullopt;
}

// "Wed, 01 May 2024 12:00:00 GMT" (the form of Last-Modified headers).
std::optional<std::int64_t> http_date_millis(std::string_view text);

}  // namespace qv::s3
