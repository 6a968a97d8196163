/*
 * Turns RFC 3339 text into a system clock time in two steps: the shared datetime parser reads the
 * fields, then to_system_time fits them to the clock. A failure in either step comes back as a
 * fixed sentence that contains none of the input.
 */
#include "platform/aws/sso/sso_rfc3339.h"

#include "base/time/rfc3339.h"

namespace qv::aws::sso {

namespace {

std::string rfc3339_problem(datetime::Rfc3339Error error) {
  switch (error) {
    case datetime::Rfc3339Error::Date:
      return "the date is not YYYY-MM-DD";
    case datetime::Rfc3339Error::Separator:
      return "date and time are not separated by \"T\"";
    case datetime::Rfc3339Error::Time:
      return "the time is not HH:MM:SS";
    case datetime::Rfc3339Error::Fraction:
      return "the fraction of a second has no digits";
    case datetime::Rfc3339Error::Zone:
      return "the time is not in UTC (\"Z\")";
    case datetime::Rfc3339Error::Range:
      // Range shares the return after the switch.
      break;
  }
  return "the date or time is out of range";
}

}  // namespace

std::expected<std::chrono::system_clock::time_point, std::string> parse_rfc3339_utc(std::string_view s) {
  auto time = datetime::parse_rfc3339(s);
  if (!time) return std::unexpected(rfc3339_problem(time.error()));
  auto point = datetime::to_system_time(*time);
  // Well-formed text can still name a moment the clock cannot represent.
  if (!point) return std::unexpected("the time is beyond the clock's range");
  return *point;
}

}  // namespace qv::aws::sso
