#pragma once

// Kept apart from clock.h: the awaitable operators are heavy to compile.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <expected>
#include <type_traits>
#include <utility>

#include "base/async/async_error.h"
#include "base/async/clock.h"

namespace qv::async {

// Runs `op` until it ends or `limit` passes on `clock`; on expiry `op` is cancelled through
// its cancellation slot, awaited to its end, and the answer is TimedOut.
template <typename T>
boost::asio::awaitable<std::expected<T, AsyncError>> with_timeout(Clock& clock, Clock::Duration limit,
                                                                  boost::asio::awaitable<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto result = co_await (std::move(op) || clock.sleep(limit));
  if (result.index() == 0) {
    if constexpr (std::is_void_v<T>) {
      co_return std::expected<void, AsyncError>{};
    } else {
      co_return std::move(std::get<0>(result));
    }
  }
  const auto& slept = std::get<1>(result);
  co_return std::unexpected(slept ? AsyncError::TimedOut : slept.error());
}

}  // namespace qv::async
