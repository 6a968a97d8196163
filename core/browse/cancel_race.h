// Racing one request against a listing's cancel. Only for .cpp files: it pulls in
// Asio's awaitable operators.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <optional>
#include <utility>

#include "base/async/cancellation_token.h"

namespace qv::browse::detail {

// The request's answer, or none when the cancel came first. The wait is started first, so a
// cancel already given wins over an answer that is ready at the same time; the losing
// request is cancelled and dropped unfinished.
template <class T>
boost::asio::awaitable<std::optional<T>> race_cancel(async::CancellationToken cancel, boost::asio::awaitable<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto woken = cancel.cancelled();
  auto outcome = co_await (std::move(woken) || std::move(op));
  if (outcome.index() == 0) co_return std::nullopt;
  co_return std::move(std::get<1>(outcome));
}

}  // namespace qv::browse::detail
