/*
 * Provides the real clocks and a timer-based sleep, plus the helpers shared by every Clock. A
 * relative sleep becomes an absolute deadline handed to the virtual sleep_until, so each clock
 * implements only that one.
 */
#include "base/async/clock.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace qv::async {

std::int64_t Clock::unix_now_ms() const {
  auto since = wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  // Rounds down to whole milliseconds: 1.9 ms after the epoch gives 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

boost::asio::awaitable<std::expected<void, AsyncError>> Clock::sleep(Duration duration) {
  // The deadline is fixed when sleep is called, not when its result is awaited.
  return sleep_until(now() + duration);
}

Clock::Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

Clock::WallTime SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

boost::asio::awaitable<std::expected<void, AsyncError>> SystemClock::sleep_until(Instant deadline) {
  try {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    // as_tuple returns the timer's error as a value, so a wait cancelled midway is handled here
    // and not by the catch.
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return std::unexpected(AsyncError::Cancelled);
  } catch (const boost::system::system_error&) {
    co_return std::unexpected(AsyncError::Cancelled);  // already cancelled
  }
  co_return std::expected<void, AsyncError>{};
}

}  // namespace qv::async
