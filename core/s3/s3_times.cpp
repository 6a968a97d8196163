/*
 * Turns two written date forms into Unix milliseconds and answers none for text it cannot read or
 * a time it cannot hold. HTTP dates are read left to right by a small cursor, checked for field
 * ranges and turned into days, then seconds, by calendar arithmetic; the ISO form goes through the
 * RFC 3339 parser. Both paths end in unix_millis, which catches overflow.
 */
#include "core/s3/s3_times.h"

#include <array>
#include <charconv>
#include <limits>

#include "base/time/rfc3339.h"

namespace qv::s3 {
namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian), valid for any year that fits.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count towards the year before, so a leap day is the last day of a year
  // that starts in March.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted to round down: year -1 gives
  // era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: 1 May gives (153 * 2 + 2) / 5 + 1 - 1 = 61, the length of March and April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and the epoch: 1970-01-01
  // gives 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A cursor over text it does not own. A failed read leaves pos_ unmoved, and pos_ stays within the
// text, so the size subtractions cannot wrap.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Exactly `n` digits.
  std::optional<unsigned> digits(std::size_t n) {
    if (text_.size() - pos_ < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += n;
    return v;
  }
  // At least `min` digits, as a signed 64-bit number.
  std::optional<std::int64_t> number(std::size_t min) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), v);
    const auto used = static_cast<std::size_t>(end - (text_.data() + pos_));
    // from_chars accepts a minus sign and counts it in used, so signs are refused here. An empty
    // rest or an overflow already shows in ec, before text_[pos_] is read.
    if (ec != std::errc() || used < min || text_[pos_] == '-' || text_[pos_] == '+') return std::nullopt;
    pos_ += used;
    return v;
  }
  std::string_view take(std::size_t n) {
    if (text_.size() - pos_ < n) return {};
    auto out = text_.substr(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool valid_time(unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  // A leap second (60) is read as the last second of its minute plus one, like the service's SDKs.
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
}

std::optional<std::int64_t> to_seconds(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                       unsigned second, std::int64_t offset_seconds) {
  // Years far outside what 64-bit milliseconds hold are refused before any arithmetic.
  if (year > 300'000'000 || year < -300'000'000) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  return days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
}

}  // namespace

std::optional<std::int64_t> unix_millis(std::int64_t seconds, std::uint32_t nanos) {
  // The fraction is added to negative seconds too, which rounds down: -1 s with 999,999,999 ns
  // gives -1000 + 999 = -1.
  const std::int64_t millis = nanos / 1'000'000;
  std::int64_t out = 0;
  if (__builtin_mul_overflow(seconds, 1000, &out)) return std::nullopt;
  if (__builtin_add_overflow(out, millis, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> iso8601_millis(std::string_view text) {
  // A leap second is read as in the service's other dates.
  auto time = datetime::parse_rfc3339(
      text, {.offsets = datetime::Rfc3339Options::Offsets::Extended, .lower_case = true, .leap_second = true});
  if (!time) return std::nullopt;
  return unix_millis(time->seconds, time->nanos);
}

std::optional<std::int64_t> http_date_millis(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Reader r(text);
  if (r.take(3).size() != 3 || !r.literal(',') || !r.literal(' ')) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.literal(' ')) return std::nullopt;
  const std::string_view name = r.take(3);
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    // An unknown name, or the empty view of a text that ended early, leaves month at 0.
    if (kMonths[i] == name) month = i + 1;
  }
  if (month == 0 || !r.literal(' ')) return std::nullopt;
  auto year = r.number(4);
  if (!year || !r.literal(' ')) return std::nullopt;
  auto hour = r.digits(2);
  if (!hour || !r.literal(':')) return std::nullopt;
  auto minute = r.digits(2);
  if (!minute || !r.literal(':')) return std::nullopt;
  auto second = r.digits(2);
  if (!second || !r.literal(' ') || r.take(3) != "GMT" || !r.done()) return std::nullopt;
  if (!valid_time(month, *day, *hour, *minute, *second)) return std::nullopt;
  // 01 May 2024 12:00:00 is day 19844, so 19844 * 86400 + 43200 = 1714564800 seconds.
  auto seconds = to_seconds(*year, month, *day, *hour, *minute, *second, 0);
  if (!seconds) return std::nullopt;
  return unix_millis(*seconds, 0);
}

}  // namespace qv::s3
