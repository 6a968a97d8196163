#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "base/async/async_error.h"

namespace qv::async {

namespace detail {
class SemaphoreState;
}

enum class TryAcquireError { NoPermits, Closed };

// Counting semaphore served strictly in arrival order: a large request at the head is not
// overtaken by smaller ones behind it.
class Semaphore {
 public:
  // Permits taken from the semaphore; given back when destroyed unless forgotten.
  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();
    std::uint64_t count() const { return state_ ? count_ : 0; }
    void release();
    // Drops the permits without giving them back.
    void forget();

   private:
    friend class Semaphore;
    Permit(std::shared_ptr<detail::SemaphoreState> s, std::uint64_t n) : state_(std::move(s)), count_(n) {}
    std::shared_ptr<detail::SemaphoreState> state_;
    std::uint64_t count_ = 0;
  };

  explicit Semaphore(std::uint64_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore();  // closes

  // Fails with Closed once closed, Cancelled when the wait is cancelled (no permit taken).
  boost::asio::awaitable<std::expected<Permit, AsyncError>> acquire(std::uint64_t n = 1);
  // The same wait for a function instead of a coroutine: `done` runs on `executor` with the
  // permits or Closed. A long queue of waiters keeps a small node each, not a coroutine stack.
  using AcquireDone = std::move_only_function<void(std::expected<Permit, AsyncError>)>;
  void acquire_then(std::uint64_t n, boost::asio::any_io_executor executor, AcquireDone done);
  // Fails while others wait, so it never jumps the queue.
  std::expected<Permit, TryAcquireError> try_acquire(std::uint64_t n = 1);

  void add_permits(std::uint64_t n);
  // Takes up to n free permits out for good, in one step; answers how many it took.
  std::uint64_t forget_permits(std::uint64_t n);
  std::uint64_t available_permits() const;

  // Wakes every waiter with Closed; later acquires fail. Permits held stay valid.
  void close();
  bool is_closed() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace qv::async
