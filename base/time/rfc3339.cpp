/*
 * Parses a date-time in two stages: the text is read from left to right into plain numbers, then
 * their ranges are checked and they become seconds since the Unix epoch. One cursor carries the
 * position through the date, separator, time and zone steps, so these must run in that order, and
 * the first failure ends the parse with its own error. A separate conversion fits the instant to
 * the system clock.
 */
#include "base/time/rfc3339.h"

#include <limits>

namespace qv::datetime {
namespace {

// A failed digits or take leaves the position where it was, so another alternative can be tried at
// the same place.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Exactly `n` digits.
  std::optional<int> digits(std::size_t n) {
    // pos_ never passes the end of the text, so this unsigned subtraction cannot wrap.
    if (text_.size() - pos_ < n) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += n;
    return value;
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool take_either(char a, char b, bool allow_b) { return take(a) || (allow_b && take(b)); }
  bool next_is_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Does no bounds check: next_is_digit must have returned true at this position.
  int take_digit() { return text_[pos_++] - '0'; }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  int offset_sign = 0;  // 0 for "Z"
  int offset_hours = 0, offset_minutes = 0;
};

std::optional<Rfc3339Error> read_date(Cursor& c, Fields& f) {
  const auto year = c.digits(4);
  if (!year || !c.take('-')) return Rfc3339Error::Date;
  const auto month = c.digits(2);
  if (!month || !c.take('-')) return Rfc3339Error::Date;
  const auto day = c.digits(2);
  if (!day) return Rfc3339Error::Date;
  f.year = *year;
  f.month = *month;
  f.day = *day;
  return std::nullopt;
}

std::optional<Rfc3339Error> read_time(Cursor& c, Fields& f, const Rfc3339Options& options) {
  const auto hour = c.digits(2);
  if (!hour || !c.take(':')) return Rfc3339Error::Time;
  const auto minute = c.digits(2);
  if (!minute || !c.take(':')) return Rfc3339Error::Time;
  const auto second = c.digits(2);
  if (!second) return Rfc3339Error::Time;
  f.hour = *hour;
  f.minute = *minute;
  f.second = *second;
  if (c.take_either('.', ',', options.comma_fraction)) {
    int count = 0;
    while (c.next_is_digit()) {
      const int digit = c.take_digit();
      // Digits past the ninth are consumed but not added, which keeps nanos below 1,000,000,000
      // and within 32 bits.
      if (count < 9) f.nanos = f.nanos * 10 + static_cast<std::uint32_t>(digit);
      ++count;
    }
    if (count == 0) return Rfc3339Error::Fraction;
    // Scales a short fraction to nanoseconds: ".5" gives count 1 and nanos 5, and eight
    // multiplications make 500,000,000.
    for (int i = count; i < 9; ++i) f.nanos *= 10;
  }
  return std::nullopt;
}

std::optional<Rfc3339Error> read_zone(Cursor& c, Fields& f, const Rfc3339Options& options) {
  // "Z" leaves offset_sign at 0, which makes the computed offset 0.
  if (!c.take_either('Z', 'z', options.lower_case)) {
    if (options.offsets == Rfc3339Options::Offsets::None) return Rfc3339Error::Zone;
    if (c.take('+'))
      f.offset_sign = 1;
    else if (c.take('-'))
      f.offset_sign = -1;
    else
      return Rfc3339Error::Zone;
    const auto hours = c.digits(2);
    if (!hours) return Rfc3339Error::Zone;
    const bool colon = c.take(':');
    if (!colon && options.offsets != Rfc3339Options::Offsets::ExtendedOrBasic) return Rfc3339Error::Zone;
    const auto minutes = c.digits(2);
    if (!minutes) return Rfc3339Error::Zone;
    f.offset_hours = *hours;
    f.offset_minutes = *minutes;
  }
  // Text left over after a complete date-time is reported as a zone error.
  if (!c.at_end()) return Rfc3339Error::Zone;
  return std::nullopt;
}

}  // namespace

std::expected<Rfc3339Time, Rfc3339Error> parse_rfc3339(std::string_view text, const Rfc3339Options& options) {
  using namespace std::chrono;
  Cursor c(text);
  Fields f;
  if (auto e = read_date(c, f)) return std::unexpected(*e);
  if (!c.take_either('T', 't', options.lower_case) && !(options.space_separator && c.take(' ')))
    return std::unexpected(Rfc3339Error::Separator);
  if (auto e = read_time(c, f, options)) return std::unexpected(*e);
  if (auto e = read_zone(c, f, options)) return std::unexpected(*e);

  const year_month_day date{year(f.year), month(static_cast<unsigned>(f.month)), day(static_cast<unsigned>(f.day))};
  // The readers check only digit counts, so values such as month 13 or 30 February get this far;
  // ok() also accounts for leap years.
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > (options.leap_second ? 60 : 59) || f.offset_hours > 23 ||
      f.offset_minutes > 59)
    return std::unexpected(Rfc3339Error::Range);
  // The sign covers hours and minutes together: "-04:30" gives -16200. Subtracting the offset
  // turns local time into UTC, so 12:00:00+02:00 becomes 10:00:00.
  const std::int64_t offset = f.offset_sign * (f.offset_hours * 3600 + f.offset_minutes * 60);
  // Four-digit years keep this well inside 64 bits.
  const std::int64_t seconds = sys_days(date).time_since_epoch().count() * std::int64_t{86400} + f.hour * 3600 +
                               f.minute * 60 + f.second - offset;
  return Rfc3339Time{seconds, f.nanos};
}

std::optional<std::chrono::system_clock::time_point> to_system_time(const Rfc3339Time& time) {
  using namespace std::chrono;
  // With a 64-bit count this is 9,223,372,035; the second taken off leaves room for the
  // nanoseconds added below without overflow.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<system_clock::rep>::max() / 1'000'000'000 - 1;
  if (time.seconds > kMaxSeconds || time.seconds < -kMaxSeconds) return std::nullopt;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(time.seconds) + nanoseconds(time.nanos)));
}

}  // namespace qv::datetime
