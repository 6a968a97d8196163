// Directory syncs shared by journals created close together (a group commit): one sync of the
// folder makes every entry created or renamed in it before the sync began durable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace qv::transfer {

class JournalFileOps;

class SharedDirectorySync {
 public:
  // Blocking. Returns once a sync of `dir` that began after this call has ended, so the
  // caller's entries made before the call are durable; a sync already running when the call
  // comes may have missed them, so such a caller waits for the next one, which it may run
  // itself for everyone waiting. Best effort, as every journal directory sync: a failed sync
  // counts as done, the data itself being synced already.
  void sync_after_entries(JournalFileOps& ops, const std::filesystem::path& dir);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::uint64_t requested_ = 0;  // tickets handed out, one a call
  std::uint64_t covered_ = 0;    // every ticket up to this one is covered by an ended sync
  bool running_ = false;
};

}  // namespace qv::transfer
