#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>

#include "base/async/async_error.h"

namespace qv::async {

// Time as the core sees it; injected so long waits can be tested without waiting.
class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Instant = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  virtual Instant now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Milliseconds since the Unix epoch; 0 when the wall clock reads before it.
  std::int64_t unix_now_ms() const;

  // Cancelled when the sleep is cancelled through the awaiting coroutine's slot. The sleep
  // made does not refer to the clock, so it may be awaited by one that holds the clock weakly.
  virtual boost::asio::awaitable<std::expected<void, AsyncError>> sleep_until(Instant deadline) = 0;
  boost::asio::awaitable<std::expected<void, AsyncError>> sleep(Duration duration);
};

// The system's clocks; sleeps on an Asio timer of the awaiting coroutine's executor.
class SystemClock final : public Clock {
 public:
  Instant now() const override;
  WallTime wall_now() const override;
  boost::asio::awaitable<std::expected<void, AsyncError>> sleep_until(Instant deadline) override;
};

}  // namespace qv::async
