/*
 * Tracks journal names in a mutex-guarded set so that callers can skip names without a file. Until
 * a listing succeeds the set proves nothing, and may_exist says yes to everything. Afterwards its
 * answers depend on note_written and note_removed being called for each change.
 */
#include "core/transfer/journal/journal_index.h"

#include <system_error>
#include <vector>

namespace qv::transfer {

bool JournalIndex::may_exist(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return !listed_ || names_.contains(name);
}

bool JournalIndex::listed() const {
  std::lock_guard lock(mutex_);
  return listed_;
}

void JournalIndex::list_once(const std::filesystem::path& dir) {
  // Several threads may get past this and list at once; their names merge.
  if (listed()) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<std::string> found;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    found.push_back(it->path().filename().native());
  }
  // Added to, not replaced: a name noted while the listing ran stays.
  std::lock_guard lock(mutex_);
  names_.insert(found.begin(), found.end());
  listed_ = true;
}

void JournalIndex::note_written(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.insert(name);
}

void JournalIndex::note_removed(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.erase(name);
}

}  // namespace qv::transfer
