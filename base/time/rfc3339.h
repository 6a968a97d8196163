// RFC 3339 date-times ("2024-05-01T12:00:00.5Z"), with what each reader allows beyond the
// strict form.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace qv::datetime {

// The strict form is a four-digit year, upper-case "T" and "Z", seconds up to 59 and an optional
// "." fraction of any length; nothing may come before or after it.
struct Rfc3339Options {
  enum class Offsets {
    None,             // "Z" only
    Extended,         // also "+02:00" and "-04:30"
    ExtendedOrBasic,  // also "+0200"
  };
  Offsets offsets = Offsets::None;
  bool lower_case = false;       // "t" and "z"
  bool space_separator = false;  // "2024-05-01 12:00:00Z"
  bool comma_fraction = false;   // "12:00:00,5Z"
  bool leap_second = false;      // ":60", read as the first second of the next minute
};

// What is wrong, in the order the text is read; Range once the form is right.
enum class Rfc3339Error { Date, Separator, Time, Fraction, Zone, Range };

// An instant: whole seconds since the Unix epoch in UTC and the nanoseconds after them (fraction
// digits past the ninth are dropped).
struct Rfc3339Time {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Rfc3339Time&, const Rfc3339Time&) = default;
};

std::expected<Rfc3339Time, Rfc3339Error> parse_rfc3339(std::string_view text, const Rfc3339Options& options = {});

// On the system clock, which counts nanoseconds in 64 bits (roughly the years 1678 to 2261);
// none beyond that.
std::optional<std::chrono::system_clock::time_point> to_system_time(const Rfc3339Time& time);

}  // namespace qv::datetime
