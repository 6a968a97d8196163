#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>

#include "base/async/async_error.h"

namespace qv::async {

namespace detail {
class NotifyState;
}

// Wakes waiting coroutines. notify_one keeps one permit when nobody waits, so that wake-up is
// never lost; notify_waiters wakes only those waiting (or holding a ticket) at that moment.
class Notify {
 public:
  // Taken before checking a condition: a notify_waiters after the ticket wakes its wait even
  // when it comes before the wait starts.
  struct Ticket {
    std::uint64_t epoch = 0;
  };

  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;
  ~Notify();  // waiters still queued wake with Closed

  void notify_one();
  void notify_waiters();

  Ticket ticket() const;
  boost::asio::awaitable<std::expected<void, AsyncError>> wait();
  boost::asio::awaitable<std::expected<void, AsyncError>> wait(Ticket ticket);

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace qv::async
