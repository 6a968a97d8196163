#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/async_error.h"

namespace qv::async {

namespace detail {

class OneShotCore;
std::shared_ptr<OneShotCore> make_oneshot_core();
// Runs `store` under the channel's lock when a receiver is still there; answers whether it ran.
bool oneshot_send(OneShotCore& core, void (*store)(void* ctx), void* ctx);
void oneshot_drop_sender(OneShotCore& core);
void oneshot_drop_receiver(OneShotCore& core);
bool oneshot_receiver_gone(OneShotCore& core);
// Without waiting: false while the sender is still there and has not sent; otherwise runs
// `take` under the lock and answers true.
bool oneshot_try_take(OneShotCore& core, void (*take)(void* ctx), void* ctx);
// Completes once a value was sent (then runs `take` under the lock) or the sender is gone.
boost::asio::awaitable<std::expected<void, AsyncError>> oneshot_wait(OneShotCore& core, void (*take)(void* ctx),
                                                                     void* ctx);

}  // namespace detail

// One value, sent at most once, received once. A sender dropped without sending makes the
// receiver fail with Closed.
template <typename T>
struct OneShot {
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        drop();
        core_ = std::move(other.core_);
        slot_ = std::move(other.slot_);
      }
      return *this;
    }
    ~Sender() { drop(); }

    // Consumes the sender; gives the value back when the receiver is gone.
    std::expected<void, T> send(T value) && {
      struct Ctx {
        std::optional<T>* slot;
        T* value;
      } ctx{slot_.get(), &value};
      auto core = std::move(core_);
      auto slot = std::move(slot_);
      bool sent = detail::oneshot_send(
          *core,
          [](void* c) {
            auto* x = static_cast<Ctx*>(c);
            x->slot->emplace(std::move(*x->value));
          },
          &ctx);
      if (!sent) return std::unexpected(std::move(value));
      return {};
    }
    bool is_closed() const { return !core_ || detail::oneshot_receiver_gone(*core_); }

   private:
    friend struct OneShot;
    Sender(std::shared_ptr<detail::OneShotCore> core, std::shared_ptr<std::optional<T>> slot)
        : core_(std::move(core)), slot_(std::move(slot)) {}
    void drop() {
      if (core_) detail::oneshot_drop_sender(*core_);
      core_.reset();
      slot_.reset();
    }
    std::shared_ptr<detail::OneShotCore> core_;
    std::shared_ptr<std::optional<T>> slot_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        drop();
        core_ = std::move(other.core_);
        slot_ = std::move(other.slot_);
      }
      return *this;
    }
    ~Receiver() { drop(); }

    // The value, or Closed when the sender went away without sending (or it was taken).
    boost::asio::awaitable<std::expected<T, AsyncError>> recv() {
      auto core = core_;
      auto slot = slot_;
      std::optional<T> out;
      struct Ctx {
        std::optional<T>* from;
        std::optional<T>* to;
      } ctx{slot.get(), &out};
      void (*take)(void*) = [](void* c) {
        auto* x = static_cast<Ctx*>(c);
        if (*x->from) {
          x->to->emplace(std::move(**x->from));
          x->from->reset();
        }
      };
      auto done = co_await detail::oneshot_wait(*core, take, &ctx);
      if (!done) co_return std::unexpected(done.error());
      if (!out) co_return std::unexpected(AsyncError::Closed);
      co_return std::move(*out);
    }

    // Without waiting: none while nothing was sent and the sender is still there; otherwise the
    // value, or Closed when the sender went away without sending (or it was taken).
    std::optional<std::expected<T, AsyncError>> try_recv() {
      std::optional<T> out;
      struct Ctx {
        std::optional<T>* from;
        std::optional<T>* to;
      } ctx{slot_.get(), &out};
      void (*take)(void*) = [](void* c) {
        auto* x = static_cast<Ctx*>(c);
        if (*x->from) {
          x->to->emplace(std::move(**x->from));
          x->from->reset();
        }
      };
      if (!core_) return std::expected<T, AsyncError>(std::unexpect, AsyncError::Closed);
      if (!detail::oneshot_try_take(*core_, take, &ctx)) return std::nullopt;
      if (!out) return std::expected<T, AsyncError>(std::unexpect, AsyncError::Closed);
      return std::expected<T, AsyncError>(std::move(*out));
    }

   private:
    friend struct OneShot;
    Receiver(std::shared_ptr<detail::OneShotCore> core, std::shared_ptr<std::optional<T>> slot)
        : core_(std::move(core)), slot_(std::move(slot)) {}
    void drop() {
      if (core_) detail::oneshot_drop_receiver(*core_);
      core_.reset();
      slot_.reset();
    }
    std::shared_ptr<detail::OneShotCore> core_;
    std::shared_ptr<std::optional<T>> slot_;
  };

  static std::pair<Sender, Receiver> channel() {
    auto core = detail::make_oneshot_core();
    auto slot = std::make_shared<std::optional<T>>();
    return {Sender(core, slot), Receiver(core, slot)};
  }
};

}  // namespace qv::async
