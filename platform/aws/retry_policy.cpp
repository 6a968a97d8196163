/*
 * Decides whether a failed request is worth another try and how long to wait first. is_retryable
 * goes by failure class and, for service errors, by error code and then status. retry_delay
 * prefers the service's own retry-after and otherwise scales an exponential bound by a random unit
 * from the caller. No state is kept between calls, so the caller counts the attempts.
 */
#include "platform/aws/retry_policy.h"

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace qv::aws {

namespace {

constexpr std::array<std::string_view, 14> kThrottlingCodes = {
    "Throttling", "ThrottlingException", "ThrottledException", "RequestThrottledException",
    "TooManyRequestsException", "ProvisionedThroughputExceededException", "TransactionInProgressException",
    "RequestLimitExceeded", "BandwidthLimitExceeded", "LimitExceededException", "RequestThrottled",
    "SlowDown", "PriorRequestNotComplete", "EC2ThrottledException"};

constexpr std::array<std::string_view, 4> kTransientCodes = {"RequestTimeout", "RequestTimeoutException",
                                                             "InternalError", "ServiceUnavailable"};

// Codes are compared exactly, case included; a failure without a code matches no table.
bool has_code(const AwsFailure& f, auto const& codes) {
  return f.code && std::find(codes.begin(), codes.end(), *f.code) != codes.end();
}

}  // namespace

bool is_throttling(const AwsFailure& f) {
  if (f.failure_class != FailureClass::Service) return false;
  // Status 429 counts as throttling even when the body named no known code.
  return has_code(f, kThrottlingCodes) || (f.response && f.response->status == 429);
}

bool is_retryable(const AwsFailure& f) {
  switch (f.failure_class) {
    case FailureClass::Construction:
      return false;
    case FailureClass::Timeout:
      return true;
    case FailureClass::Dispatch:
      return f.connector_kind == http::ConnectorErrorKind::io || f.connector_kind == http::ConnectorErrorKind::timeout;
    case FailureClass::Response:
      // A body cut short or a malformed answer is a transient transport fault; an unparsable
      // success body is not, and carries its complete response.
      return !f.response.has_value();
    case FailureClass::Service: {
      // Codes are looked at before the status, so a RequestTimeout sent with status 400 is still
      // retried.
      if (is_throttling(f) || has_code(f, kTransientCodes)) return true;
      if (!f.response) return false;
      auto s = f.response->status;
      // Other 5xx answers, such as 501, are not retried unless their code is in a table.
      return s == 500 || s == 502 || s == 503 || s == 504;
    }
  }
  return false;
}

std::optional<std::chrono::seconds> retry_after(const AwsFailure& f) {
  if (!f.response) return std::nullopt;
  auto v = f.response->headers.get("retry-after");
  if (!v) return std::nullopt;
  auto s = *v;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // from_chars does not accept a leading plus sign.
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole value must be digits, so the HTTP date form, "1.5" and a number too large for 64
  // bits give no value, and the exponential wait applies.
  if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  // Capped at one day, which also keeps the later conversion to milliseconds from overflowing.
  n = std::min<std::uint64_t>(n, 86400);
  return std::chrono::seconds(n);
}

std::chrono::milliseconds retry_delay(const RetryPolicy& policy, int attempt, const AwsFailure& failure,
                                      double unit) {
  if (auto ra = retry_after(failure)) {
    return std::min<std::chrono::milliseconds>(*ra, policy.max_backoff);
  }
  auto bound = policy.initial_backoff;
  // With the defaults, attempts 1, 2 and 3 give bounds of 1000, 2000 and 4000 ms; attempt 6
  // reaches 32000 and is cut to 20000. Stopping at max_backoff keeps a high attempt number from
  // doubling without end.
  for (int i = 1; i < attempt && bound < policy.max_backoff; ++i) bound *= 2;
  bound = std::min(bound, policy.max_backoff);
  unit = std::clamp(unit, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(bound.count()) * unit));
}

boost::asio::awaitable<void> retry_sleep(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  // as_tuple hands back the error code instead of throwing, so a cancelled wait just returns early
  // and the caller must check for cancellation itself.
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

double retry_jitter() {
  std::uint64_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return 0.5;
  // The top 53 bits fit a double exactly, so the result stays below 1.
  return static_cast<double>(v >> 11) / static_cast<double>(1ULL << 53);
}

}  // namespace qv::aws
