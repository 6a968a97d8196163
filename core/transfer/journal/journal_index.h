// Which journal names may have a file on disk. The directory is listed once; after that this
// process, the only one writing it while it runs, notes every name before it writes one.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>

namespace qv::transfer {

class JournalIndex {
 public:
  // Every name may until the directory has been listed.
  bool may_exist(const std::string& name) const;
  bool listed() const;
  // Blocking, until it succeeds once: adds the names in `dir`. A directory that cannot be
  // listed (a missing one included) leaves every name possible.
  void list_once(const std::filesystem::path& dir);
  // Before a write of the name's file begins.
  void note_written(const std::string& name);
  // After its file was removed.
  void note_removed(const std::string& name);

 private:
  mutable std::mutex mutex_;
  bool listed_ = false;
  std::unordered_set<std::string> names_;
};

}  // namespace qv::transfer
