/*
 * Lists one folder through a single descriptor, so the later steps speak of the folder that was
 * opened and not of whatever its path names by then. read_upload_folder opens it, compares device
 * and inode if asked, then turns each name into an entry with its kind. An entry that cannot be
 * examined stays in the list with its error, and a listing that breaks off still returns what came
 * before.
 */
#include "core/transfer/local/upload_walk_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace qv::transfer {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::expected<FolderRead, IoError> read_upload_folder(const std::filesystem::path& path,
                                                      const std::optional<FolderIdentity>& identity,
                                                      std::uint64_t file_budget) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  // fdopendir takes the descriptor over only on success. On failure it must be closed here, with
  // errno saved first because close may change it.
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  if (identity) {
    // Replaced since it was found: not the folder the walk saw.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} != *identity)
      return std::unexpected(IoError::from_errno(ENOENT));
  }
  FolderRead out;
  std::uint64_t files = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* ent = ::readdir(dir.get());
    if (ent == nullptr) {
      if (errno != 0) out.stopped = IoError::from_errno(errno);
      break;
    }
    const std::string_view name(ent->d_name);
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = std::string(name);
    struct stat st {};
    if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.kind = EntryKind::Unreadable;
      entry.error = IoError::from_errno(errno);
    } else {
      entry.seen = snapshot_of(st);
      if (S_ISLNK(st.st_mode))
        entry.kind = EntryKind::Link;
      else if (S_ISDIR(st.st_mode))
        entry.kind = EntryKind::Folder;
      else if (S_ISREG(st.st_mode))
        entry.kind = EntryKind::File;
      else
        entry.kind = EntryKind::Other;
    }
    // Read before the entry is moved from. With a budget of 2, the third file is still listed
    // before the loop ends, so the caller can see that the bound was passed.
    const bool file = entry.kind == EntryKind::File;
    out.entries.push_back(std::move(entry));
    // A huge folder is never held whole when the request is already over its bound.
    if (file && ++files > file_budget) break;
  }
  return out;
}

}  // namespace qv::transfer
