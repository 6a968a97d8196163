#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>

#include "base/async/async_error.h"

namespace qv::async {

namespace detail {
class MutexState;
}

// A mutex for coroutines, handed over in arrival order. The lock may be held across awaits.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();
    void unlock();
    bool owns_lock() const { return state_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<detail::MutexState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::MutexState> state_;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex();  // waiters still queued wake with Closed

  // Cancelled waiters leave the queue without taking the lock.
  boost::asio::awaitable<std::expected<Guard, AsyncError>> lock();
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<detail::MutexState> state_;
};

}  // namespace qv::async
