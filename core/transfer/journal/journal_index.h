// Which journal names may have a file on disk. The directory is listed once; after that this
// process, the only one writing it while it runs, notes every name before it writes one.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qv::transfer {

class JournalIndex {
 public:
  // Every name may until the directory has been listed.
  bool may_exist(std::string_view name) const;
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
  // Looked up by view, so a name cut from a path needs no string of its own.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_set<std::string, NameHash, std::equal_to<>> names_;
};

}  // namespace qv::transfer
