#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

#include "base/async/async_error.h"

namespace qv::async {

namespace detail {
class TokenState;
}

// A shared flag that is set once; copies share it.
class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;
  // Completes once the token is cancelled; Cancelled means this wait itself was cancelled.
  boost::asio::awaitable<std::expected<void, AsyncError>> cancelled() const;

 private:
  std::shared_ptr<detail::TokenState> state_;
};

}  // namespace qv::async
