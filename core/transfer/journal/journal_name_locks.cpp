#include "core/transfer/journal/journal_name_locks.h"

#include <optional>
#include <utility>

#include "base/async/async_mutex.h"

namespace qv::transfer {

struct JournalHold::Guard {
  std::shared_ptr<async::AsyncMutex> lock;
  std::optional<async::AsyncMutex::Guard> guard;
};

JournalHold::JournalHold(std::shared_ptr<JournalNameLocks> owner, std::string name, std::unique_ptr<Guard> guard)
    : owner_(std::move(owner)), name_(std::move(name)), guard_(std::move(guard)) {}

JournalHold::~JournalHold() {
  // The next waiter gets the name before this entry can be dropped.
  guard_->guard.reset();
  owner_->leave(name_);
}

JournalNameLocks::JournalNameLocks() = default;
JournalNameLocks::~JournalNameLocks() = default;

std::shared_ptr<async::AsyncMutex> JournalNameLocks::enter(const std::string& name) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[name];
  if (!entry.lock) entry.lock = std::make_shared<async::AsyncMutex>();
  ++entry.users;
  return entry.lock;
}

void JournalNameLocks::leave(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  if (--it->second.users == 0) entries_.erase(it);
}

boost::asio::awaitable<std::expected<std::unique_ptr<JournalHold>, async::AsyncError>> JournalNameLocks::acquire(
    std::string name) {
  std::shared_ptr<async::AsyncMutex> lock = enter(name);
  auto locked = co_await lock->lock();
  if (!locked) {
    leave(name);
    co_return std::unexpected(locked.error());
  }
  auto guard = std::make_unique<JournalHold::Guard>(JournalHold::Guard{lock, std::move(*locked)});
  co_return std::unique_ptr<JournalHold>(new JournalHold(shared_from_this(), std::move(name), std::move(guard)));
}

std::unique_ptr<JournalHold> JournalNameLocks::try_acquire(const std::string& name) {
  std::shared_ptr<async::AsyncMutex> lock = enter(name);
  auto locked = lock->try_lock();
  if (!locked) {
    leave(name);
    return nullptr;
  }
  auto guard = std::make_unique<JournalHold::Guard>(JournalHold::Guard{lock, std::move(*locked)});
  return std::unique_ptr<JournalHold>(new JournalHold(shared_from_this(), name, std::move(guard)));
}

std::size_t JournalNameLocks::held_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t JournalNameLocks::users(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? 0 : it->second.users;
}

}  // namespace qv::transfer
