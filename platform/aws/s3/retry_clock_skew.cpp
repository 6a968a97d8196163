/*
 * Measures how far the local clock is from the service's, using the service's own refusal.
 * clock_skew_of first requires a service answer with one of the listed codes, then reads its date
 * header through parse_http_date and subtracts the local time. A check that fails on the way ends
 * in none, so a caller can tell "no skew found" from a real difference.
 */
#include "platform/aws/s3/retry_clock_skew.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace qv::aws {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 6> kSkewCodes = {"RequestTimeTooSkewed",  "RequestExpired",
                                                        "RequestInTheFuture",    "InvalidSignatureException",
                                                        "SignatureDoesNotMatch", "AuthFailure"};

// Smaller differences are not a wrong clock but the answer's own delay.
constexpr seconds kMinSkew = minutes(4);

// from_chars stops at the first character it cannot use, so the end pointer is compared too: "1x"
// gives none, not 1.
std::optional<int> number(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<sys_seconds> parse_http_date(std::string_view t) {
  // "Www, DD Mon YYYY HH:MM:SS GMT"
  if (t.size() != 29 || t[3] != ',' || t[4] != ' ' || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' || t[19] != ':' ||
      t[22] != ':' || t.substr(25) != " GMT")
    return std::nullopt;
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned month = 0;
  while (month < 12 && kMonths[month] != t.substr(8, 3)) ++month;
  auto d = number(t.substr(5, 2)), y = number(t.substr(12, 4)), h = number(t.substr(17, 2)),
       mi = number(t.substr(20, 2)), s = number(t.substr(23, 2));
  // Second 60 passes as a leap second and carries over in the sum below: 23:59:60 becomes 00:00:00
  // of the next day.
  if (month == 12 || !d || !y || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  year_month_day ymd{year(*y), std::chrono::month(month + 1), day(static_cast<unsigned>(*d))};
  // Catches what the field checks let through, such as 30 Feb, or 29 Feb outside a leap year.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*s);
}

std::optional<seconds> clock_skew_of(const AwsFailure& f, system_clock::time_point local_now) {
  if (f.failure_class != FailureClass::Service || !f.code || !f.response) return std::nullopt;
  if (std::find(kSkewCodes.begin(), kSkewCodes.end(), *f.code) == kSkewCodes.end()) return std::nullopt;
  auto date = f.response->headers.get("date");
  if (!date) return std::nullopt;
  auto server = parse_http_date(*date);
  if (!server) return std::nullopt;
  // Positive when the server is ahead: 12:10:00 there and 12:00:00.7 here, floored to 12:00:00,
  // give 600 s.
  const auto skew = *server - floor<seconds>(local_now);
  if (skew < kMinSkew && skew > -kMinSkew) return std::nullopt;
  return skew;
}

}  // namespace qv::aws
