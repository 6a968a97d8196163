// Correcting for a local clock that is off: the service's refusal names the skew and its
// Date header gives the time to sign with instead.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/aws/s3/aws_failure.h"

namespace qv::aws {

// An IMF-fixdate ("Tue, 15 Dec 2026 16:04:17 GMT"); none for anything else.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

// For a refusal that a wrong clock explains (RequestTimeTooSkewed, RequestExpired, a bad
// signature...) whose Date differs from `local_now` by minutes: server time minus local time.
std::optional<std::chrono::seconds> clock_skew_of(const AwsFailure& failure,
                                                  std::chrono::system_clock::time_point local_now);

}  // namespace qv::aws
