#include "base/time/rfc3339.h"

namespace qv::updater {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Exactly `n` digits.
  std::optional<int> digits(std::size_t n) {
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
  bool take_either(char a, char b) { return take(a) || take(b); }
  std::optional<char> peek() const { return pos_ < text_.size() ? std::optional<char>(text_[pos_]) : std::nullopt; }
  bool at_end() const { return pos_ == text_.size(); }
  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text) {
  Cursor c(text);
  const auto year = c.digits(4);
  if (!year || !c.take('-')) return std::nullopt;
  const auto month = c.digits(2);
  if (!month || *month < 1 || *month > 12 || !c.take('-')) return std::nullopt;
  const auto day = c.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!c.take_either('T', 't')) return std::nullopt;
  const auto hour = c.digits(2);
  if (!hour || *hour > 23 || !c.take(':')) return std::nullopt;
  const auto minute = c.digits(2);
  if (!minute || *minute > 59 || !c.take(':')) return std::nullopt;
  const auto second = c.digits(2);
  if (!second || *second > 60) return std::nullopt;  // 60: a leap second
  std::int64_t nanos = 0;
  if (c.take('.')) {
    int count = 0;
    while (c.peek() && *c.peek() >= '0' && *c.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + (*c.peek() - '0');
      ++count;
      c.skip();
    }
    if (count == 0) return std::nullopt;
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offset_seconds = 0;
  if (!c.take_either('Z', 'z')) {
    int sign = 0;
    if (c.take('+')) sign = 1;
    else if (c.take('-')) sign = -1;
    else return std::nullopt;
    const auto oh = c.digits(2);
    if (!oh || *oh > 23 || !c.take(':')) return std::nullopt;
    const auto om = c.digits(2);
    if (!om || *om > 59) return std::nullopt;
    offset_seconds = sign * (*oh * 3600 + *om * 60);
  }
  if (!c.at_end()) return std::nullopt;
  const std::int64_t seconds = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                               *hour * 3600 + *minute * 60 + *second - offset_seconds;
  // Years 0000 to 9999 keep this well inside 64 bits; division truncates toward zero.
  const __int128 total_nanos = static_cast<__int128>(seconds) * 1000000000 + nanos;
  return static_cast<std::int64_t>(total_nanos / 1000000);
}

}  // namespace qv::updater
