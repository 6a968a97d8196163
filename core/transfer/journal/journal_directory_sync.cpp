#include "core/transfer/journal/journal_directory_sync.h"

#include <algorithm>

#include "core/transfer/journal/journal_file_ops.h"

namespace qv::transfer {

void SharedDirectorySync::sync_after_entries(JournalFileOps& ops, const std::filesystem::path& dir) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = ++requested_;
  while (covered_ < ticket) {
    if (running_) {
      done_.wait(lock);
      continue;
    }
    running_ = true;
    // Every ticket handed out so far belongs to an entry made before this sync begins.
    const std::uint64_t covers = requested_;
    lock.unlock();
    (void)ops.sync_directory(dir);
    lock.lock();
    running_ = false;
    covered_ = std::max(covered_, covers);
    done_.notify_all();
  }
}

}  // namespace qv::transfer
