/*
 * Keeps a list of hooks and runs them when requests must end. `watch` registers a hook and returns
 * a `Watch` that removes it on destruction; `stop` and `pause` both go through `end_watched`,
 * which empties the list.
 */
#include "platform/aws/http/http_request_stop.h"

#include <utility>
#include <vector>

namespace qv::aws::http {

RequestStop::Watch::Watch(Watch&& other) noexcept : stop_(std::move(other.stop_)), id_(std::exchange(other.id_, 0)) {}

RequestStop::Watch& RequestStop::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    reset();
    stop_ = std::move(other.stop_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

RequestStop::Watch::~Watch() { reset(); }

void RequestStop::Watch::reset() {
  // Real ids start at 1, so 0 marks a watch that is empty or moved from.
  if (id_ == 0) return;
  if (auto stop = stop_.lock()) stop->unwatch(id_);
  id_ = 0;
  stop_.reset();
}

void RequestStop::end_watched(bool for_good) {
  std::map<std::uint64_t, std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (for_good)
      stopped_ = true;
    else
      ++pauses_;
    // Taken out under the lock and run outside it, so a hook may call back into this object.
    // `unwatch` no longer finds these, so a hook can run after its `Watch` is gone.
    hooks.swap(hooks_);
  }
  for (auto& [id, hook] : hooks) hook();
}

void RequestStop::stop() { end_watched(true); }

void RequestStop::pause() { end_watched(false); }

std::uint64_t RequestStop::pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

bool RequestStop::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

RequestStop::Watch RequestStop::watch(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      const std::uint64_t id = ++next_id_;
      hooks_.emplace(id, std::move(hook));
      return Watch(weak_from_this(), id);
    }
  }
  hook();
  return Watch();
}

void RequestStop::unwatch(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  hooks_.erase(id);
}

}  // namespace qv::aws::http
