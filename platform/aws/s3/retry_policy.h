// The client's own retries: which failures are tried again and how long to wait before.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/aws/s3/aws_failure.h"

namespace qv::aws {

struct RetryPolicy {
  int max_attempts = 4;  // first try included
  std::chrono::milliseconds initial_backoff{1000};
  std::chrono::milliseconds max_backoff{20000};
};

// Throttling, 5xx, request time-outs, conditional-write conflicts and transient transport failures.
bool is_retryable(const AwsFailure& failure);
bool is_throttling(const AwsFailure& failure);

// "retry-after" of the failure's response, when it has a usable one (at most a day).
std::optional<std::chrono::milliseconds> retry_after(const AwsFailure& failure);

// The service may have acted on the attempt that failed so (see RetryFacts).
bool may_have_been_applied(const AwsFailure& failure);

// The request was stopped by cancelling the operation that awaited it.
bool is_cancellation(const AwsFailure& failure);
AwsFailure cancelled_failure();

// Wait before attempt `attempt + 1` (attempt counts from 1): full jitter over an exponential
// bound, or the service's retry-after; both capped at max_backoff. `unit` is in [0, 1).
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, int attempt, const AwsFailure& failure, double unit);

// The default back-off sleep (an Asio timer) and jitter (a random unit in [0, 1)).
boost::asio::awaitable<void> retry_sleep(std::chrono::milliseconds delay);
double retry_jitter();

}  // namespace qv::aws
