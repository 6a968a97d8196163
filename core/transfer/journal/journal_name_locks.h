// The journal names held by runs of this process: one run per transfer identity at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/async/async_error.h"

namespace qv::async {
class AsyncMutex;
}

namespace qv::transfer {

class JournalNameLocks;

// Holds one name until destroyed.
class JournalHold {
 public:
  JournalHold(const JournalHold&) = delete;
  JournalHold& operator=(const JournalHold&) = delete;
  ~JournalHold();

 private:
  friend class JournalNameLocks;
  struct Guard;
  JournalHold(std::shared_ptr<JournalNameLocks> owner, std::string name, std::unique_ptr<Guard> guard);

  std::shared_ptr<JournalNameLocks> owner_;
  std::string name_;
  std::unique_ptr<Guard> guard_;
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
  struct Entry {
    std::shared_ptr<async::AsyncMutex> lock;
    std::size_t users = 0;
  };
  std::shared_ptr<async::AsyncMutex> enter(const std::string& name);
  void leave(const std::string& name);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace qv::transfer
