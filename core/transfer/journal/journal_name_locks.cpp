/*
 * Gives each journal name its own async lock, created on first use and dropped with its last user.
 * A caller is counted in by enter before it tries the lock, and counted out by leave after a
 * failure or when its JournalHold is destroyed. The plain mutex guards the map and the counts and
 * is not held while waiting for a name's lock.
 */
#include "core/transfer/journal/journal_name_locks.h"

#include <utility>

namespace qv::transfer {

JournalHold::JournalHold(std::shared_ptr<JournalNameLocks> owner, JournalNameEntries::iterator entry,
                         async::AsyncMutex::Guard guard)
    : owner_(std::move(owner)), entry_(entry), guard_(std::move(guard)) {}

JournalHold::~JournalHold() {
  // The next waiter gets the name before this entry can be dropped.
  guard_.reset();
  owner_->leave(entry_);
}

JournalNameLocks::JournalNameLocks() = default;
JournalNameLocks::~JournalNameLocks() = default;

JournalNameEntries::iterator JournalNameLocks::enter(std::string name) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.try_emplace(std::move(name)).first;
  // Counted before locking, so a holder that leaves meanwhile cannot erase the node this caller is
  // about to wait on.
  ++entry->second.users;
  return entry;
}

void JournalNameLocks::leave(JournalNameEntries::iterator entry) {
  std::lock_guard lock(mutex_);
  if (--entry->second.users == 0) entries_.erase(entry);
}

boost::asio::awaitable<std::expected<std::unique_ptr<JournalHold>, async::AsyncError>> JournalNameLocks::acquire(
    std::string name) {
  // The entry lives in this object: it stays while this waits.
  std::shared_ptr<JournalNameLocks> self = shared_from_this();
  const auto entry = enter(std::move(name));
  auto locked = co_await entry->second.lock.lock();
  if (!locked) {
    leave(entry);
    co_return std::unexpected(locked.error());
  }
  // The hold takes over this caller's count, so leave runs in its destructor and not here.
  co_return std::unique_ptr<JournalHold>(new JournalHold(std::move(self), entry, std::move(*locked)));
}

std::unique_ptr<JournalHold> JournalNameLocks::try_acquire(const std::string& name) {
  const auto entry = enter(name);
  auto locked = entry->second.lock.try_lock();
  if (!locked) {
    leave(entry);
    return nullptr;
  }
  return std::unique_ptr<JournalHold>(new JournalHold(shared_from_this(), entry, std::move(*locked)));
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
