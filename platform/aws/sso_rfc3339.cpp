/*
 * Parses an RFC 3339 UTC time by scanning left to right with one cursor, which digits and expect
 * move only when they succeed. The first mismatch ends the parse with a message for that part.
 * Calendar and clock limits are checked once the whole text has been read, before any conversion
 * to nanoseconds.
 */
#include "platform/aws/sso_rfc3339.h"

#include <cstdint>
#include <limits>

namespace qv::aws::sso {

namespace {

// Exactly `n` digits at `pos`, advancing it.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // On failure `pos` stays put, but `out` may hold a partial number, so callers must not use it.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::expected<std::chrono::system_clock::time_point, std::string> parse_rfc3339_utc(std::string_view s) {
  using namespace std::chrono;
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, mo) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, d))
    return std::unexpected("the date is not YYYY-MM-DD");
  if (!expect(s, pos, 'T')) return std::unexpected("date and time are not separated by \"T\"");
  if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, mi) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, sec))
    return std::unexpected("the time is not HH:MM:SS");
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first digit counts 100,000,000 ns, so ".5" gives 500,000,000 and ".25" gives
    // 250,000,000. From the tenth digit on the scale is 0.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;  // digits beyond nanoseconds add nothing
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::unexpected("the fraction of a second has no digits");
  }
  // Text after the "Z" is refused here too, with the same message as an offset such as "+00:00".
  if (!expect(s, pos, 'Z') || pos != s.size()) return std::unexpected("the time is not in UTC (\"Z\")");
  year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ok() refuses days such as 30 February; a leap second written as :60 is refused as well.
  if (!date.ok() || h > 23 || mi > 59 || sec > 59) return std::unexpected("the date or time is out of range");
  // The clock counts nanoseconds in 64 bits: roughly the years 1678 to 2261.
  auto secs = sys_days(date).time_since_epoch().count() * std::int64_t{86400} + h * 3600 + mi * 60 + sec;
  // The extra second taken off leaves room for the fraction, so adding up to 999,999,999 ns below
  // cannot overflow.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<system_clock::rep>::max() / 1'000'000'000 - 1;
  if (secs > kMaxSeconds || secs < -kMaxSeconds) return std::unexpected("the time is beyond the clock's range");
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

}  // namespace qv::aws::sso
