/*
 * Keeps one type-erased value with a version counter, and wakes parked receivers when either the
 * value or the open state changes. A change runs under the core's mutex, bumps the version and
 * empties the wait queue; a receiver compares the version with the last it saw and parks only when
 * they are equal.
 */
#include "base/async/watch.h"

#include "base/async/wait_queue.h"

namespace qv::async::detail {

class WatchCore final : public Waitable {
 public:
  explicit WatchCore(std::shared_ptr<void> v) : value(std::move(v)) {}
  std::shared_ptr<void> value;
  std::uint64_t version = 0;
  bool closed = false;
};

std::shared_ptr<WatchCore> make_watch_core(std::shared_ptr<void> value) {
  return std::make_shared<WatchCore>(std::move(value));
}

std::mutex& watch_mutex(WatchCore& core) { return core.mutex; }
void* watch_value(WatchCore& core) { return core.value.get(); }
std::uint64_t watch_version(WatchCore& core) { return core.version; }

void watch_modify(WatchCore& core, void (*apply)(void* ctx, void* value), void* ctx) {
  Wakeups wake;
  std::lock_guard lock(core.mutex);
  apply(ctx, core.value.get());
  ++core.version;
  core.queue.wake_all(wake);
}

// Leaves the version alone, so a receiver that is behind still gets the last value before it sees
// Closed.
void watch_close(WatchCore& core) {
  Wakeups wake;
  std::lock_guard lock(core.mutex);
  core.closed = true;
  core.queue.wake_all(wake, closed_code());
}

// Takes the mutex itself, so calling it with `watch_mutex` held would deadlock.
bool watch_closed(WatchCore& core) {
  std::lock_guard lock(core.mutex);
  return core.closed;
}

boost::asio::awaitable<std::expected<void, AsyncError>> watch_changed(std::shared_ptr<WatchCore> core,
                                                                      std::uint64_t& seen) {
  const auto last = seen;
  auto enqueue_fn = [core, last](const std::shared_ptr<WaitNode>& node) -> std::optional<ErrorCode> {
    // An unseen value is delivered even when the sender has gone since.
    if (core->version != last) return ErrorCode{};
    if (core->closed) return closed_code();
    core->queue.push_back(node);
    return std::nullopt;
  };
  Enqueue enqueue(enqueue_fn);
  auto ec = co_await park(*core, enqueue);
  if (ec) co_return std::unexpected(to_async_error(ec));
  std::lock_guard lock(core->mutex);
  // Read afresh after the wake-up: with 3 seen and two sends before the coroutine resumes, this
  // stores 5, and both count as one change.
  seen = core->version;
  co_return std::expected<void, AsyncError>{};
}

}  // namespace qv::async::detail
