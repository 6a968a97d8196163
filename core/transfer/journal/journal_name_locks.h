// The journal names held by runs of this process: one run per transfer identity at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/async_error.h"
#include "base/async/async_mutex.h"

namespace qv::transfer {

class JournalNameLocks;

// One name's lock, kept in the map's node while anyone holds or awaits it: a node stays put.
struct JournalNameEntry {
  async::AsyncMutex lock;
  std::size_t users = 0;
};
using JournalNameEntries = std::map<std::string, JournalNameEntry, std::less<>>;

// Holds one name until destroyed.
class JournalHold {
 public:
  JournalHold(const JournalHold&) = delete;
  JournalHold& operator=(const JournalHold&) = delete;
  ~JournalHold();

 private:
  friend class JournalNameLocks;
  JournalHold(std::shared_ptr<JournalNameLocks> owner, JournalNameEntries::iterator entry,
              async::AsyncMutex::Guard guard);

  std::shared_ptr<JournalNameLocks> owner_;
  JournalNameEntries::iterator entry_;
  std::optional<async::AsyncMutex::Guard> guard_;
};

class JournalNameLocks : public std::enable_shared_from_this<JournalNameLocks> {
 public:
  JournalNameLocks();
  ~JournalNameLocks();

  // Waits, in arrival order, until no other hold of `name` is alive.
  boost::asio::awaitable<std::expected<std::unique_ptr<JournalHold>, async::AsyncError>> acquire(std::string name);
  // None while another hold of `name` is alive or awaited.
  std::unique_ptr<JournalHold> try_acquire(const std::string& name);
  // Names held or awaited.
  std::size_t held_count() const;
  // Holds and waits of one name.
  std::size_t users(const std::string& name) const;

 private:
  friend class JournalHold;
  JournalNameEntries::iterator enter(std::string name);
  void leave(JournalNameEntries::iterator entry);

  mutable std::mutex mutex_;
  JournalNameEntries entries_;
};

}  // namespace qv::transfer
