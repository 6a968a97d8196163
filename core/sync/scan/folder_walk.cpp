#include "core/sync/scan/folder_walk.h"

#include <sys/stat.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <deque>
#include <utility>

#include "base/text/utf8.h"
#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/log/log.h"
#include "core/sync/scan/ignore_rules.h"
#include "core/sync/scan/leftover_names.h"
#include "core/sync/scan/sync_names.h"
#include "core/sync/state/baseline.h"
#include "core/transfer/enqueue/upload_walk_key.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/local/upload_walk_folder.h"

namespace qv::sync {
namespace {

constexpr std::string_view kScanTarget = "quorvane_core::sync::scan";

struct PendingDir {
  std::filesystem::path path;
  std::size_t depth = 0;
  std::optional<transfer::FolderIdentity> identity;  // as the parent's listing saw it
  // Its names below the folder joined by "/" (empty for the folder itself); none when one of
  // them is not valid text.
  std::optional<std::string> relative = std::string();
  bool ignored = false;  // a name on the way down (split at backslashes too) is ignored
};

std::optional<std::string> relative_below(const PendingDir& dir, const std::string& name) {
  if (!dir.relative || !is_valid_utf8(name)) return std::nullopt;
  if (dir.relative->empty()) return name;
  std::string out;
  out.reserve(dir.relative->size() + 1 + name.size());
  out += *dir.relative;
  out += '/';
  out += name;
  return out;
}

// A name also ignores what follows a backslash in it, as the key does.
bool ignored_below(const PendingDir& dir, std::string_view name) {
  return dir.ignored || has_ignored_segment(name, "/\\");
}

// A file whose time falls in the hold-back window once the walk's end is known.
struct RecentFile {
  std::string relative;
  LocalEntry entry;
};

std::int64_t nanos_since_epoch(async::Clock::WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

class FolderWalk {
 public:
  FolderWalk(std::filesystem::path folder, std::string prefix, std::int64_t window_start, FoldIndex& index,
             std::uint64_t device)
      : folder_(std::move(folder)),
        key_prefix_(sync_key_prefix(prefix)),
        window_start_(window_start),
        index_(index),
        device_(device) {}

  void left_out_below(const std::filesystem::path& path) {
    if (auto relative = relative_key_path(folder_, path)) scan_.unread.insert(std::move(*relative));
  }

  // Left out as above, and reported: the user is told once what sync could not look at.
  void unreadable(const std::filesystem::path& path, const IoError& error, LocalIo io) {
    auto relative = relative_key_path(folder_, path);
    if (!relative) return;
    scan_.problems.push_back(NameProblem{*relative, io_error_message(error, path, io)});
    scan_.unread.insert(std::move(*relative));
  }

  // A drive or share mounted inside the folder is another file system: it is not walked, and
  // what sync had below it is left alone rather than taken for deleted.
  void mounted_inside(const std::filesystem::path& path) {
    QV_DEBUG(kScanTarget, "not entering another file system mounted inside a sync folder");
    auto relative = relative_key_path(folder_, path);
    if (!relative) return;
    scan_.problems.push_back(NameProblem{
        *relative, CoreError::path_rejected(*relative, PathRejectedReason::OutsideGrant,
                                            "Another drive or share is mounted at this folder. Sync does not follow "
                                            "it, so it left the folder and everything in it alone.")});
    scan_.unread.insert(std::move(*relative));
  }

  // Below the depth limit: left out as above, and reported once a folder.
  void too_deep(const std::filesystem::path& path, std::size_t depth_limit) {
    auto relative = relative_key_path(folder_, path);
    if (!relative) return;
    const std::string shown = transfer::path_text(path);
    scan_.problems.push_back(
        NameProblem{*relative, CoreError::path_rejected(shown, PathRejectedReason::TooLong,
                                                        "This folder lies more than " + std::to_string(depth_limit) +
                                                            " folders deep inside the sync folder, so sync left it and "
                                                            "everything in it alone.")});
    scan_.unread.insert(std::move(*relative));
  }

  // A listing that broke off: what it gave is kept, the rest of the directory is left alone and
  // reported.
  void partly_read(const PendingDir& dir, const transfer::FolderRead& read) {
    if (!dir.relative) {
      left_out_below(dir.path);
      return;
    }
    auto& names = scan_.partly_read[*dir.relative];
    for (const transfer::FolderEntry& entry : read.entries) names.insert(entry.name);
    if (!dir.relative->empty()) {
      scan_.problems.push_back(
          NameProblem{*dir.relative, io_error_message(*read.stopped, dir.path, LocalIo::ReadFolder)});
    }
  }

  // One listing of one directory; queues its subdirectories.
  void take(const PendingDir& dir, const transfer::FolderRead& read, std::deque<PendingDir>& queue) {
    for (const transfer::FolderEntry& entry : read.entries) {
      if (entry.kind == transfer::EntryKind::File) {
        take_file(dir, entry.name, entry.seen);
        if (scan_.over_cap) return;
        continue;
      }
      const std::filesystem::path path = dir.path / entry.name;
      if (entry.kind != transfer::EntryKind::Unreadable) {
        if (auto relative = relative_below(dir, entry.name)) scan_.not_files.emplace(std::move(*relative), entry.kind);
      }
      switch (entry.kind) {
        case transfer::EntryKind::Unreadable:
          QV_WARN(kScanTarget, "skipping an unreadable entry inside a sync folder",
                  log::display("err", entry.error.text));
          unreadable(path, entry.error, LocalIo::ReadFile);
          break;
        case transfer::EntryKind::Link:
          QV_DEBUG(kScanTarget, "skipping a symbolic link inside a sync folder");
          break;
        case transfer::EntryKind::Other:
          QV_DEBUG(kScanTarget, "skipping a special file inside a sync folder");
          break;
        case transfer::EntryKind::Folder: {
          if (is_valid_utf8(entry.name) && is_ignored_local_name(entry.name)) break;
          if (entry.seen.device && *entry.seen.device != device_) {
            mounted_inside(path);
            break;
          }
          PendingDir below{path, dir.depth + 1,
                           transfer::FolderIdentity{entry.seen.device.value_or(0), entry.seen.file_id.value_or(0)},
                           relative_below(dir, entry.name)};
          below.ignored = below.relative && ignored_below(dir, entry.name);
          queue.push_back(std::move(below));
          break;
        }
        case transfer::EntryKind::File:
          break;  // taken above, without a path object
      }
      if (scan_.over_cap) return;
    }
  }

  // Files stamped after the walk's end are from a clock ahead of ours, not being written now.
  LocalScan finish(std::int64_t walk_end) && {
    for (RecentFile& file : recent_) {
      if (*file.entry.modified_nanos() <= walk_end) {
        QV_DEBUG(kScanTarget, "holding back a sync file that was modified moments ago");
        scan_.held_back.insert(std::move(file.relative));
      } else {
        found_.emplace_back(std::move(file.relative), std::move(file.entry));
      }
    }
    scan_.entries = SortedEntries<LocalEntry>::from_unsorted(std::move(found_));
    return std::move(scan_);
  }

  LocalScan& scan() { return scan_; }
  void expect(std::size_t files) { found_.reserve(files); }

 private:
  void take_file(const PendingDir& dir, const std::string& name, const transfer::SourceSnapshot& seen) {
    // As `dir.path / name` spells it.
    std::string path = dir.path.native();
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    auto relative = relative_below(dir, name);
    if (!relative) {
      const std::string shown = transfer::path_text(std::filesystem::path(path));
      scan_.problems.push_back(NameProblem{
          shown, CoreError::path_rejected(shown, PathRejectedReason::InvalidCharacter,
                                          "That file's name is not valid text, so it cannot become an object key. "
                                          "Sync left it alone.")});
      return;
    }
    if (ignored_below(dir, name)) {
      if (!dir.ignored && is_own_partial_name(name)) scan_.partials.push_back(std::move(*relative));
      return;
    }
    if (auto key = check_sync_file_name(folder_, key_prefix_, *relative); !key) {
      scan_.problems.push_back(NameProblem{*relative, std::move(key.error())});
      return;
    }
    if (auto other = index_.claim_local_name(*relative)) {
      scan_.problems.push_back(NameProblem{*relative, NameCollision{std::move(*other)}});
      return;
    }
    if (++files_ > kMaxBaselineEntries) {
      scan_.over_cap = true;
      return;
    }
    LocalEntry entry{LocalPath(std::move(path)), seen};
    if (seen.modified_nanos && *seen.modified_nanos > window_start_) {
      recent_.push_back(RecentFile{std::move(*relative), std::move(entry)});
      return;
    }
    found_.emplace_back(std::move(*relative), std::move(entry));
  }

  std::filesystem::path folder_;
  std::string key_prefix_;
  std::int64_t window_start_;
  FoldIndex& index_;
  LocalScan scan_;
  std::vector<RecentFile> recent_;
  std::vector<SortedEntries<LocalEntry>::value_type> found_;  // in walk order
  std::size_t files_ = 0;
  std::uint64_t device_;  // the folder's: a directory on another one is a mount
};

// A root the user may not read is the folder's trouble, not the account's: the job waits for the
// folder, as the check before the cycle has it wait for one it cannot open.
CoreError root_error(const IoError& error, const std::filesystem::path& folder) {
  if (error.code == std::errc::permission_denied || error.code == std::errc::operation_not_permitted) {
    return CoreError::path_rejected(transfer::path_text(folder), PathRejectedReason::OutsideGrant,
                                    "This sync job's folder is unavailable: Quorvane is not allowed to read it. "
                                    "Nothing has been changed on either side, and the job will run again once the "
                                    "folder can be read.");
  }
  return io_error_message(error, folder, LocalIo::ReadFolder);
}

}  // namespace

bool LocalScan::left_out(std::string_view relative_path) const {
  if (held_back.contains(relative_path)) return true;
  if (unread.empty() && partly_read.empty()) return false;
  // Each directory on the way down ("" first), with the name below it that the path goes through.
  for (std::size_t dir_end = 0, name_start = 0;;) {
    const std::size_t slash = relative_path.find('/', name_start);
    if (auto dir = partly_read.find(relative_path.substr(0, dir_end)); dir != partly_read.end()) {
      const std::size_t name_end = slash == std::string_view::npos ? relative_path.size() : slash;
      if (!dir->second.contains(relative_path.substr(name_start, name_end - name_start))) return true;
    }
    if (unread.contains(relative_path.substr(0, slash))) return true;
    if (slash == std::string_view::npos) return false;
    dir_end = slash;
    name_start = slash + 1;
  }
}

boost::asio::awaitable<std::expected<LocalScan, CoreError>> walk_sync_folder(
    std::filesystem::path folder, std::string prefix, std::size_t depth_limit, async::Clock::WallTime cycle_start,
    const async::Clock& clock, FoldIndex& fold_index, std::size_t expected_files) {
  // The folder's device, none when it is no folder.
  auto root_check = [folder]() -> std::expected<std::optional<std::uint64_t>, IoError> {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
  };
  auto device = co_await run_blocking(std::move(root_check));
  if (!device) co_return std::unexpected(root_error(device.error(), folder));
  if (!*device) {
    co_return std::unexpected(CoreError::path_rejected(transfer::path_text(folder), PathRejectedReason::OutsideGrant,
                                                       "The folder this job syncs is not a folder any more."));
  }

  const std::int64_t window_start =
      nanos_since_epoch(cycle_start) - std::chrono::duration_cast<std::chrono::nanoseconds>(kHoldBackWindow).count();
  FolderWalk walk(folder, std::move(prefix), window_start, fold_index, **device);
  walk.expect(std::min(expected_files, kMaxBaselineEntries));
  std::deque<PendingDir> queue{PendingDir{folder, 0, std::nullopt}};
  // The next directory to read in breadth-first order, past those beyond the depth limit.
  auto next_dir = [&]() -> std::optional<PendingDir> {
    while (!queue.empty()) {
      PendingDir dir = std::move(queue.front());
      queue.pop_front();
      if (dir.depth <= depth_limit) return dir;
      QV_WARN(kScanTarget, "stopping a sync folder walk at the depth limit", log::field("depth", dir.depth));
      walk.too_deep(dir.path, depth_limit);
    }
    return std::nullopt;
  };
  auto read_folder = [](const PendingDir& dir) {
    auto read_dir = [path = dir.path, identity = dir.identity] {
      return transfer::read_upload_folder(path, identity, std::numeric_limits<std::uint64_t>::max());
    };
    return run_blocking(std::move(read_dir));
  };
  std::optional<PendingDir> dir = next_dir();
  std::expected<transfer::FolderRead, IoError> read = co_await read_folder(*dir);
  while (dir && !walk.scan().over_cap) {
    if (!read) {
      // Without its root the walk knows nothing: every file would read as deleted.
      if (dir->depth == 0) co_return std::unexpected(root_error(read.error(), folder));
      QV_WARN(kScanTarget, "skipping an unreadable directory inside a sync folder",
              log::display("err", read.error().text));
      walk.unreadable(dir->path, read.error(), LocalIo::ReadFolder);
      dir = next_dir();
      if (dir) read = co_await read_folder(*dir);
      continue;
    }
    if (read->stopped) {
      QV_WARN(kScanTarget, "stopped reading a directory inside a sync folder",
              log::display("err", read->stopped->text));
      walk.partly_read(*dir, *read);
    }
    std::optional<PendingDir> following = next_dir();
    if (!following) {
      // Its subdirectories are known once it is taken.
      walk.take(*dir, *read, queue);
      dir = next_dir();
      if (dir) read = co_await read_folder(*dir);
      continue;
    }
    // The next directory is read while this one's entries are taken.
    using namespace boost::asio::experimental::awaitable_operators;
    auto take_read = [&]() -> boost::asio::awaitable<void> {
      walk.take(*dir, *read, queue);
      co_return;
    };
    auto next_read = read_folder(*following);
    auto both = std::move(next_read) && take_read();
    std::expected<transfer::FolderRead, IoError> next = co_await std::move(both);
    dir = std::move(following);
    read = std::move(next);
  }
  co_return std::move(walk).finish(nanos_since_epoch(clock.wall_now()));
}

}  // namespace qv::sync
