/*
 * Hands one value from a sender to a receiver under one mutex without knowing its type: the
 * callers' store and take functions move it. Sending or dropping the sender sets sender_gone and
 * wakes the queue. The woken receiver locks again and runs take, which finds out for itself
 * whether a value is there.
 */
#include "base/async/oneshot.h"

#include "base/async/wait_queue.h"

namespace qv::async::detail {

class OneShotCore final : public Waitable {
 public:
  bool sender_gone = false;
  bool receiver_gone = false;
};

std::shared_ptr<OneShotCore> make_oneshot_core() { return std::make_shared<OneShotCore>(); }

bool oneshot_send(OneShotCore& core, void (*store)(void* ctx), void* ctx) {
  // Declared before the lock, so it is destroyed only after the mutex is released.
  Wakeups wake;
  std::lock_guard lock(core.mutex);
  core.sender_gone = true;
  // A refused send returns before store runs, so the caller still has its value.
  if (core.receiver_gone) return false;
  store(ctx);
  core.queue.wake_all(wake);
  return true;
}

void oneshot_drop_sender(OneShotCore& core) {
  Wakeups wake;
  std::lock_guard lock(core.mutex);
  core.sender_gone = true;
  core.queue.wake_all(wake);
}

void oneshot_drop_receiver(OneShotCore& core) {
  std::lock_guard lock(core.mutex);
  core.receiver_gone = true;
}

bool oneshot_receiver_gone(OneShotCore& core) {
  std::lock_guard lock(core.mutex);
  return core.receiver_gone;
}

bool oneshot_try_take(OneShotCore& core, void (*take)(void* ctx), void* ctx) {
  std::lock_guard lock(core.mutex);
  if (!core.sender_gone) return false;
  take(ctx);
  return true;
}

boost::asio::awaitable<std::expected<void, AsyncError>> oneshot_wait(OneShotCore& core_ref, void (*take)(void* ctx),
                                                                     void* ctx) {
  // Owned by the coroutine frame, so the core outlives the suspension.
  auto core = std::static_pointer_cast<OneShotCore>(core_ref.shared_from_this());
  auto enqueue_fn = [core](const std::shared_ptr<WaitNode>& node) -> std::optional<ErrorCode> {
    // The sender is gone once it has sent, so one flag covers both endings.
    if (core->sender_gone) return ErrorCode{};
    core->queue.push_back(node);
    return std::nullopt;
  };
  Enqueue enqueue(enqueue_fn);
  auto ec = co_await park(*core, enqueue);
  if (ec) co_return std::unexpected(to_async_error(ec));
  std::lock_guard lock(core->mutex);
  take(ctx);
  co_return std::expected<void, AsyncError>{};
}

}  // namespace qv::async::detail
