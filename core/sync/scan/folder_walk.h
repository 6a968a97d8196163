// The local side of a sync cycle: the regular files below the job's folder whose names can
// become object keys, without links, special files, ignored names or files being written now.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/clock.h"
#include "core/errors/core_error.h"
#include "core/sync/scan/name_folding.h"
#include "core/sync/scan/sorted_entries.h"
#include "core/transfer/local/upload_walk_folder.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::sync {

inline constexpr std::size_t kSyncWalkDepthLimit = 32;
// A file modified less than this before the cycle started may still be being written.
inline constexpr std::chrono::seconds kHoldBackWindow{10};

// A walked file's path kept as its text: a std::filesystem::path also holds each of its
// components apart, hundreds of bytes a file over a large tree. It converts both ways.
class LocalPath {
 public:
  LocalPath() = default;
  LocalPath(std::string text) : text_(std::move(text)) {}
  LocalPath(const char* text) : text_(text) {}
  LocalPath(const std::filesystem::path& path) : text_(path.native()) {}
  operator std::filesystem::path() const { return std::filesystem::path(text_); }

  const std::string& native() const { return text_; }
  bool operator==(const LocalPath&) const = default;
  friend bool operator==(const LocalPath& a, const std::filesystem::path& b) {
    return std::filesystem::path(a.text_) == b;
  }

 private:
  std::string text_;
};

struct LocalEntry {
  LocalPath path;                 // the directory's path joined with the entry's name
  transfer::SourceSnapshot seen;  // what lstat showed: size, time, inode, device

  std::optional<std::int64_t> modified_nanos() const { return seen.modified_nanos; }
  std::uint64_t size() const { return seen.size; }
};

struct LocalScan {
  SortedEntries<LocalEntry> entries;  // by relative path
  std::set<std::string, std::less<>> held_back;
  // Names that cannot be sent and folders or entries that could not be read, in walk order.
  std::vector<NameProblem> problems;
  // Directories (and entries) the walk could not read, by relative path: nothing at or below
  // them is known, so the cycle must neither take them for deleted nor call itself clean.
  std::set<std::string, std::less<>> unread;
  // Directories whose listing broke off, by relative path ("" for the folder itself), with the
  // names read before: below one, only what those names lead to is known.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> partly_read;
  // What stands at each path that holds no regular file (a folder, a link, a special file): a
  // synced file there was replaced, not deleted.
  std::map<std::string, transfer::EntryKind, std::less<>> not_files;
  // More files than a baseline can track: the walk stopped early.
  bool over_cap = false;
  // Hidden partial downloads by relative path, outside ignored folders.
  std::vector<std::string> partials;

  // Held back, at or below an unread directory, or below a partly read one through a name its
  // listing did not give: this cycle leaves the path alone.
  bool left_out(std::string_view relative_path) const;
};

// Walks `folder` breadth first, one blocking job per directory, down to `depth_limit` levels.
// Fails only when the folder itself cannot be read or is no folder. A file is held back when
// its time lies from 10 s before `cycle_start` to the end of the walk as `clock` reads it.
// `expected_files` (the baseline's count) sizes the result once.
boost::asio::awaitable<std::expected<LocalScan, CoreError>> walk_sync_folder(
    std::filesystem::path folder, std::string prefix, std::size_t depth_limit, async::Clock::WallTime cycle_start,
    const async::Clock& clock, FoldIndex& fold_index, std::size_t expected_files = 0);

}  // namespace qv::sync
