#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/async/async_error.h"

namespace qv::async {

namespace detail {

// The part of a watch channel that does not depend on the value type.
class WatchCore;
std::shared_ptr<WatchCore> make_watch_core(std::shared_ptr<void> value);
std::mutex& watch_mutex(WatchCore& core);
void* watch_value(WatchCore& core);
std::uint64_t watch_version(WatchCore& core);  // under watch_mutex
// Applies `apply` and bumps the version in one step, then wakes the receivers.
void watch_modify(WatchCore& core, void (*apply)(void* ctx, void* value), void* ctx);
void watch_close(WatchCore& core);
bool watch_closed(WatchCore& core);
boost::asio::awaitable<std::expected<void, AsyncError>> watch_changed(std::shared_ptr<WatchCore> core,
                                                                      std::uint64_t& seen);

}  // namespace detail

// A single value that the sender replaces and every receiver can look at; receivers await
// a version newer than the one they last saw.
template <typename T>
struct Watch {
  class Receiver;

  // Holds the channel's lock while alive: do not keep it across an await.
  class Ref {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class Receiver;
    Ref(std::unique_lock<std::mutex> lock, const T* value) : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<std::mutex> lock_;
    const T* value_;
  };

  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        core_ = std::move(other.core_);
      }
      return *this;
    }
    ~Sender() { close(); }

    void send(T value) {
      send_modify([&](T& v) { v = std::move(value); });
    }
    // Changes the value in place under the channel's lock (a read-modify-write is atomic).
    template <typename F>
    void send_modify(F&& modify) {
      using Fn = std::remove_reference_t<F>;
      detail::watch_modify(
          *core_, [](void* ctx, void* value) { (*static_cast<Fn*>(ctx))(*static_cast<T*>(value)); },
          const_cast<void*>(static_cast<const void*>(std::addressof(modify))));
    }
    Receiver subscribe() const {
      std::lock_guard lock(detail::watch_mutex(*core_));
      return Receiver(core_, detail::watch_version(*core_));
    }
    // Receivers see the channel closed; done by the destructor too.
    void close() {
      if (core_) detail::watch_close(*core_);
      core_.reset();
    }

   private:
    friend struct Watch;
    explicit Sender(std::shared_ptr<detail::WatchCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::WatchCore> core_;
  };

  class Receiver {
   public:
    Ref borrow() const {
      std::unique_lock lock(detail::watch_mutex(*core_));
      return Ref(std::move(lock), static_cast<const T*>(detail::watch_value(*core_)));
    }
    // Like borrow, and marks the current version as seen.
    Ref borrow_and_update() {
      std::unique_lock lock(detail::watch_mutex(*core_));
      seen_ = detail::watch_version(*core_);
      return Ref(std::move(lock), static_cast<const T*>(detail::watch_value(*core_)));
    }
    bool has_changed() const {
      std::lock_guard lock(detail::watch_mutex(*core_));
      return detail::watch_version(*core_) != seen_;
    }
    // Completes when a version newer than the last seen one exists and marks it seen;
    // Closed once the sender is gone and nothing new is left to see.
    boost::asio::awaitable<std::expected<void, AsyncError>> changed() { return detail::watch_changed(core_, seen_); }
    bool is_closed() const { return detail::watch_closed(*core_); }

   private:
    friend class Sender;
    friend struct Watch;
    Receiver(std::shared_ptr<detail::WatchCore> core, std::uint64_t seen) : core_(std::move(core)), seen_(seen) {}
    std::shared_ptr<detail::WatchCore> core_;
    std::uint64_t seen_ = 0;
  };

  static std::pair<Sender, Receiver> channel(T initial) {
    auto core = detail::make_watch_core(std::make_shared<T>(std::move(initial)));
    return {Sender(core), Receiver(core, 0)};
  }
};

}  // namespace qv::async
