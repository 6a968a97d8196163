/*
 * Turns the chosen files and folders into a flat list of upload candidates, each with its object
 * key. gather_upload_candidates resolves each source to a grant and either adds the single file or
 * hands the folder to walk_folder, which works through a queue of folders and lists each with
 * read_folder on a blocking thread. All sources append to the same list, so the limit a folder
 * walk checks also counts what earlier sources added. The first error ends the gathering, and no
 * partial list is returned.
 */
#include "core/transfer/upload_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>

#include "core/log/log.h"
#include "core/service/blocking.h"
#include "core/sync/folder_checks.h"
#include "core/transfer/download_expand.h"
#include "core/transfer/upload_source_body.h"
#include "core/transfer/upload_walk_key.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "quorvane_core::transfer::queue";

enum class EntryKind { File, Folder, Link, Other, Unreadable };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
  SourceSnapshot seen;  // device and inode for folders too
  IoError error;    // Unreadable only
};

struct FolderRead {
  std::vector<FolderEntry> entries;
};

struct PendingFolder {
  std::filesystem::path path;
  std::filesystem::path relative;
  std::uint64_t depth = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;  // device, inode when found
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Lists one folder and lstats each entry. Stops once `file_budget` regular files were passed,
// so a huge folder is never held whole when the request is already over its bound.
std::expected<FolderRead, IoError> read_folder(const PendingFolder& folder, std::uint64_t file_budget) {
  const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  // On success the DIR owns fd and closedir closes it, so fd stays usable below while dir lives.
  // On failure it has to be closed by hand, with errno saved first.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  if (folder.identity) {
    // Replaced since it was found (by a link, say): not the folder the walk saw.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    // Compared on the open descriptor, so the folder tested is the one listed below. A mismatch is
    // reported as if the folder were gone, which ends the walk.
    if (std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino) != *folder.identity)
      return std::unexpected(IoError::from_errno(ENOENT));
  }
  FolderRead out;
  std::uint64_t files = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; clearing errno first tells them apart.
    errno = 0;
    const dirent* ent = ::readdir(dir.get());
    if (ent == nullptr) {
      if (errno != 0) return std::unexpected(IoError::from_errno(errno));
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = std::string(name);
    struct stat st {};
    // Looked up relative to the open folder and without following links, so a link is recorded as
    // a link and not as its target. A failure marks this one entry and the listing goes on.
    if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.kind = EntryKind::Unreadable;
      entry.error = IoError::from_errno(errno);
    } else {
      entry.seen = snapshot_of(st);
      if (S_ISLNK(st.st_mode)) entry.kind = EntryKind::Link;
      else if (S_ISDIR(st.st_mode)) entry.kind = EntryKind::Folder;
      else if (S_ISREG(st.st_mode)) entry.kind = EntryKind::File;
      else entry.kind = EntryKind::Other;
    }
    const bool file = entry.kind == EntryKind::File;
    out.entries.push_back(std::move(entry));
    // The listing ends with one file more than the budget: with a budget of 2 the third file is
    // still returned, and it is what makes walk_folder report too many.
    if (file && ++files > file_budget) break;
  }
  return out;
}

asio::awaitable<std::expected<void, CoreError>> walk_folder(const std::filesystem::path& root,
                                                            const std::string& key_prefix,
                                                            const UploadWalkLimits& limits,
                                                            std::vector<UploadCandidate>& out) {
  std::deque<PendingFolder> queue;
  // Starting from the folder's own name puts it at the front of each relative path: a.txt in
  // photos becomes photos/a.txt.
  queue.push_back(PendingFolder{root, root.filename(), 0, std::nullopt});
  while (!queue.empty()) {
    PendingFolder folder = std::move(queue.front());
    queue.pop_front();
    // The root has depth 0. With max_depth 2, folders at depth 2 are still listed and those at
    // depth 3 are dropped, while the rest of the queue goes on.
    if (folder.depth > limits.max_depth) {
      QV_WARN(kTarget, "stopping an upload walk at the depth limit", log::field("depth", folder.depth));
      continue;
    }
    // The minimum keeps the subtraction from wrapping when out is already longer than the limit.
    const std::uint64_t budget = limits.max_candidates - std::min<std::uint64_t>(out.size(), limits.max_candidates);
    auto read_op = run_blocking([folder, budget] { return read_folder(folder, budget); });
    auto read = co_await std::move(read_op);
    // A folder that cannot be listed fails the walk, unlike a single entry that cannot be
    // examined, which is skipped below.
    if (!read) co_return std::unexpected(sync::io_error_message(read.error(), folder.path));
    for (FolderEntry& entry : read->entries) {
      std::filesystem::path relative = folder.relative / entry.name;
      switch (entry.kind) {
        case EntryKind::Unreadable:
          QV_WARN(kTarget, "skipping an unreadable entry", log::field("err", entry.error.text));
          break;
        case EntryKind::Link:
          QV_INFO(kTarget, "skipping a symbolic link inside an upload folder");
          break;
        case EntryKind::Folder:
          // The identity seen now is checked again when the folder's turn in the queue comes.
          queue.push_back(PendingFolder{folder.path / entry.name, std::move(relative), folder.depth + 1,
                                        std::pair(entry.seen.device.value_or(0), entry.seen.file_id.value_or(0))});
          break;
        case EntryKind::File: {
          if (out.size() >= limits.max_candidates) co_return std::unexpected(too_many_objects_error(limits.max_candidates));
          auto key = file_name_to_key(key_prefix, relative);
          if (!key) co_return std::unexpected(std::move(key.error()));
          out.push_back(UploadCandidate{std::move(*key), folder.path / entry.name, entry.seen.size, entry.seen});
          break;
        }
        case EntryKind::Other:
          break;
      }
    }
  }
  co_return std::expected<void, CoreError>{};
}

}  // namespace

asio::awaitable<std::expected<std::vector<UploadCandidate>, CoreError>> gather_upload_candidates(
    const GrantTable& grants, std::vector<std::string> sources, std::string key_prefix, UploadWalkLimits limits) {
  std::vector<UploadCandidate> out;
  for (const std::string& source : sources) {
    auto grant = resolve_grant(grants, source, GrantAccess::Read);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    if (grant->is_dir) {
      auto op = walk_folder(grant->path, key_prefix, limits, out);
      auto walked = co_await std::move(op);
      if (!walked) co_return std::unexpected(std::move(walked.error()));
      continue;
    }
    const std::filesystem::path name = grant->path.filename();
    if (name.empty()) co_return std::unexpected(CoreError::invalid_input("sources", "That file has no name."));
    auto key = file_name_to_key(key_prefix, name);
    if (!key) co_return std::unexpected(std::move(key.error()));
    // No snapshot is taken on this path, so the candidate has none, and an unknown size counts as
    // 0.
    out.push_back(UploadCandidate{std::move(*key), grant->path, grant->size.value_or(0), std::nullopt});
  }
  // Also reached when no source was given, or when the folders held nothing but links, other
  // folders and skipped entries.
  if (out.empty()) co_return std::unexpected(CoreError::invalid_input("sources", "Those folders contain no files to upload."));
  co_return out;
}

}  // namespace qv::transfer
