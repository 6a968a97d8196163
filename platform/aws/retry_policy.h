// The client's own retries: which failures are tried again and how long to wait before.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/aws/aws_failure.h"

namespace qv::aws {

struct RetryPolicy {
  int max_attempts = 4;  // first try included
  std::chrono::milliseconds initial_backoff{1000};
  std::chrono::milliseconds max_backoff{20000};
};

// Throttling, 5xx, request time-outs and transient transport failures.
bool is_retryable(const AwsFailure& failure);
bool is_throttling(const AwsFailure& failure);

// "retry-after" in whole seconds, when the failure's response has a usable one.
std::optional<std::chrono::seconds> retry_after(const AwsFailure& failure);

// Wait before attempt `attempt + 1` (attempt counts from 1): full jitter over an exponential
// bound, or the service's retry-after; both capped at max_backoff. `unit` is in [0, 1).
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, int attempt, const AwsFailure& failure,
                                      double unit);

// The default back-off sleep (an Asio timer) and jitter (a random unit in [0, 1)).
boost::asio::awaitable<void> retry_sleep(std::chrono::milliseconds delay);
double retry_jitter();

}  // namespace qv::aws
