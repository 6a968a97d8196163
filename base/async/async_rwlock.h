#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>

#include "base/async/async_error.h"

namespace qv::async {

namespace detail {
class RwLockState;
}

// Readers share, a writer is alone. Served in arrival order: a reader arriving behind a
// waiting writer waits for it, so a stream of readers never starves a writer.
class AsyncRwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&&) noexcept = default;
    ReadGuard& operator=(ReadGuard&& other) noexcept;
    ~ReadGuard();
    void unlock();

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(std::shared_ptr<detail::RwLockState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::RwLockState> state_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&&) noexcept = default;
    WriteGuard& operator=(WriteGuard&& other) noexcept;
    ~WriteGuard();
    void unlock();

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(std::shared_ptr<detail::RwLockState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::RwLockState> state_;
  };

  AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;
  ~AsyncRwLock();  // waiters still queued wake with Closed

  boost::asio::awaitable<std::expected<ReadGuard, AsyncError>> read();
  boost::asio::awaitable<std::expected<WriteGuard, AsyncError>> write();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

 private:
  std::shared_ptr<detail::RwLockState> state_;
};

}  // namespace qv::async
