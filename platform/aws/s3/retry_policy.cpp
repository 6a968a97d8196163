/*
 * Sorts failed requests into those worth another attempt and works out the wait before it. The
 * predicates look at the failure's class and then at its service code, HTTP status or underlying
 * transport error. is_throttling feeds both is_retryable and may_have_been_applied, so a change to
 * its codes moves both answers. retry_delay prefers the service's retry-after to its own
 * exponential bound, which it scales by a unit such as retry_jitter returns. Nothing is kept
 * between calls; the attempt number comes from the caller.
 */
#include "platform/aws/s3/retry_policy.h"

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "platform/aws/s3/aws_request_failure.h"
#include "platform/aws/s3/retry_after.h"

namespace qv::aws {

namespace {

constexpr std::array<std::string_view, 14> kThrottlingCodes = {"Throttling",
                                                               "ThrottlingException",
                                                               "ThrottledException",
                                                               "RequestThrottledException",
                                                               "TooManyRequestsException",
                                                               "ProvisionedThroughputExceededException",
                                                               "TransactionInProgressException",
                                                               "RequestLimitExceeded",
                                                               "BandwidthLimitExceeded",
                                                               "LimitExceededException",
                                                               "RequestThrottled",
                                                               "SlowDown",
                                                               "PriorRequestNotComplete",
                                                               "EC2ThrottledException"};

// ConditionalRequestConflict: a concurrent conditional write on the key; the service asks for a retry.
constexpr std::array<std::string_view, 5> kTransientCodes = {
    "RequestTimeout", "RequestTimeoutException", "InternalError", "ServiceUnavailable", "ConditionalRequestConflict"};

// The transport's own error behind a failure, if that is what it is.
const http::HttpError* transport_error(const AwsFailure& f) {
  // A failure with no cause, or with a cause of another kind, gives null, so callers test the
  // pointer before use. The caller does not own what it points to.
  const auto* cause = dynamic_cast<const HttpErrorCause*>(f.cause.get());
  return cause ? &cause->error() : nullptr;
}

bool has_code(const AwsFailure& f, auto const& codes) {
  return f.code && std::find(codes.begin(), codes.end(), *f.code) != codes.end();
}

}  // namespace

// Either sign is enough: a listed code under any status, or a 429 under any code.
bool is_throttling(const AwsFailure& f) {
  if (f.failure_class != FailureClass::Service) return false;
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
    case FailureClass::Response: {
      // A body cut short or a malformed answer is a transient transport fault; an unparsable
      // success body is not, nor an answer the caller's sink refused or one too large to take.
      const auto* e = transport_error(f);
      return e && e->reason != http::HttpErrorReason::response_refused &&
             e->reason != http::HttpErrorReason::body_too_large;
    }
    case FailureClass::Service: {
      // Codes are tried before the status, so a 400 with RequestTimeout is retried. Without a
      // listed code only the four statuses below are, which leaves out a 501.
      if (is_throttling(f) || has_code(f, kTransientCodes)) return true;
      if (!f.response) return false;
      auto s = f.response->status;
      return s == 500 || s == 502 || s == 503 || s == 504;
    }
  }
  return false;
}

std::optional<std::chrono::milliseconds> retry_after(const AwsFailure& f) {
  if (!f.response) return std::nullopt;
  auto v = f.response->headers.get("retry-after");
  if (!v) return std::nullopt;
  auto ms = parse_retry_after(*v);
  if (!ms) return std::nullopt;
  constexpr std::uint64_t kDay = 86'400'000;
  // parse_retry_after saturates as an unsigned number, so the cap has to come before the
  // conversion to signed milliseconds, where the largest value would not fit.
  return std::chrono::milliseconds(std::min(*ms, kDay));
}

// For a service answer the status decides: 500, 502 or 504 may have been applied, while 503,
// throttling and anything below 500 count as turned away. For the other classes it depends on
// whether the transport had sent the request.
bool may_have_been_applied(const AwsFailure& f) {
  if (f.failure_class == FailureClass::Service) {
    if (!f.response || is_throttling(f)) return false;
    return f.response->status >= 500 && f.response->status != 503;
  }
  const auto* e = transport_error(f);
  return e && e->request_sent;
}

bool is_cancellation(const AwsFailure& f) {
  const auto* e = transport_error(f);
  return f.failure_class == FailureClass::Dispatch && e && e->reason == http::HttpErrorReason::cancelled;
}

// The dispatch failure and the cancelled reason are what is_cancellation looks for; the user kind
// is not among those is_retryable accepts.
AwsFailure cancelled_failure() {
  http::HttpError e;
  e.failure = http::HttpFailure::dispatch;
  e.connector_kind = http::ConnectorErrorKind::user;
  e.reason = http::HttpErrorReason::cancelled;
  e.message = "the request was cancelled";
  return failure_from_http_error(std::move(e));
}

std::chrono::milliseconds retry_delay(const RetryPolicy& policy, int attempt, const AwsFailure& failure, double unit) {
  // The service's wait is used without jitter, even when it is shorter than the exponential bound.
  // With the default policy 60 s is cut to 20 s, and 0 means no wait.
  if (auto ra = retry_after(failure)) {
    return std::min<std::chrono::milliseconds>(*ra, policy.max_backoff);
  }
  auto bound = policy.initial_backoff;
  // Doubles once for each earlier attempt and stops at the maximum, so a high attempt number does
  // not keep multiplying. With 1000 and 20000 ms, attempt 3 gives 4000; attempt 6 reaches 32000,
  // which the next line cuts to 20000.
  for (int i = 1; i < attempt && bound < policy.max_backoff; ++i) bound *= 2;
  bound = std::min(bound, policy.max_backoff);
  unit = std::clamp(unit, 0.0, 1.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(bound.count()) * unit));
}

boost::asio::awaitable<void> retry_sleep(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  // as_tuple hands the error back as a value, so a wait cut short returns normally, like one that
  // ran out. The return alone does not tell a caller that the full delay has passed.
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

double retry_jitter() {
  std::uint64_t v = 0;
  // Without random bytes the middle of the range is used, which makes the wait half the bound.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return 0.5;
  // The top 53 bits fit a double exactly, so the largest result is (2^53 - 1) / 2^53 and 1 is not
  // reached.
  return static_cast<double>(v >> 11) / static_cast<double>(1ULL << 53);
}

}  // namespace qv::aws
