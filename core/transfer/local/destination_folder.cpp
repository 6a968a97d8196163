/*
 * Walks from the chosen folder down to the parent of a download's path and hands back that parent
 * as an open descriptor. open_destination_parent first checks by text that the path lies below the
 * folder, then opens the folder, and then takes one level at a time relative to the descriptor of
 * the level above. Without an identity, prepare_level creates what is missing, the chosen folder
 * included; with one, open_known_folder demands that the same folder is still there. Errors leave
 * as CoreError values carrying the path reached so far. path_inside_folder runs the whole walk as
 * a single job, because every step blocks.
 */
#include "core/transfer/local/destination_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/log/log.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/local/local_path.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kDestinationFolderTarget = "quorvane_core::transfer::path";
// O_NOFOLLOW makes the open fail when the last component is a link, and O_DIRECTORY when it is not
// a folder. Every step below the parent of the chosen folder relies on both.
constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string destination_folder_errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// A name that openat can take as exactly one step down. With "..", or a slash inside it, a single
// step could leave the folder held open.
bool ordinary_name(const std::filesystem::path& part) {
  const std::string& s = part.native();
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

// Why an existing entry could not be opened as a folder (`open_errno`), as the user sees it.
CoreError classify_existing(int parent_fd, const char* name, const std::filesystem::path& shown, int open_errno) {
  // The failed open's errno alone does not tell a link from a plain file, so the entry itself is
  // examined. AT_SYMLINK_NOFOLLOW makes this describe the link and not its target.
  struct stat st {};
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    QV_WARN(kDestinationFolderTarget, "could not inspect an existing path", log::field("path", path_text(shown)),
            log::field("err", destination_folder_errno_text(errno)));
    return CoreError::internal("Could not inspect the destination folder.");
  }
  if (S_ISLNK(st.st_mode)) {
    QV_WARN(kDestinationFolderTarget, "refused to download through a symlink inside the destination",
            log::field("path", path_text(shown)));
    return CoreError::path_rejected(path_text(shown), PathRejectedReason::OutsideGrant,
                                    "A link inside the destination folder could lead outside it. Remove it or choose "
                                    "another folder.");
  }
  if (!S_ISDIR(st.st_mode)) {
    return file_where_folder_is_needed_error(shown);
  }
  // The entry is a real folder after all, so the reason lies in the open itself, for example
  // EACCES on a folder that may not be read. That is why the caller passes its errno in: fstatat
  // has succeeded since and says nothing about it.
  return io_error_message(IoError::from_errno(open_errno), shown);
}

// One level: create it if missing, then hold it open without following a link. Mostly it is
// there already, so the open comes first.
std::expected<file::UniqueFd, CoreError> prepare_level(int parent_fd, const char* name,
                                                       const std::filesystem::path& shown) {
  int fd = ::openat(parent_fd, name, kDirOpen);
  if (fd >= 0) return file::UniqueFd(fd);
  if (errno != ENOENT) return std::unexpected(classify_existing(parent_fd, name, shown, errno));
  // EEXIST is no failure here: another download or process may have created the folder since the
  // open above. The mode 0777 is narrowed by the process umask.
  if (::mkdirat(parent_fd, name, 0777) != 0 && errno != EEXIST) {
    // Saved before logging, since calls made while building the log line may change errno.
    const int err = errno;
    QV_WARN(kDestinationFolderTarget, "could not create a destination folder", log::field("path", path_text(shown)),
            log::field("err", destination_folder_errno_text(err)));
    return std::unexpected(io_error_message(IoError::from_errno(err), shown));
  }
  // mkdirat gives no descriptor, and after EEXIST the entry could be anything. Opening with the
  // same flags refuses a link or a file that got there first.
  fd = ::openat(parent_fd, name, kDirOpen);
  if (fd < 0) return std::unexpected(classify_existing(parent_fd, name, shown, errno));
  return file::UniqueFd(fd);
}

// The chosen folder as it must still be: there, a real folder, and the one `identity` names.
std::expected<file::UniqueFd, CoreError> open_known_folder(int parent_fd, const char* name,
                                                           const std::filesystem::path& folder,
                                                           const FolderIdentity& identity) {
  const int fd = ::openat(parent_fd, name, kDirOpen);
  if (fd < 0) {
    // Missing, no longer a folder, or now a link: with a known identity each of these means the
    // chosen folder is gone. Other errors, such as EACCES, are reported as they are.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::unexpected(chosen_folder_gone_error(folder));
    return std::unexpected(io_error_message(IoError::from_errno(errno), folder));
  }
  file::UniqueFd held(fd);
  struct stat st {};
  // The check reads the open descriptor and not the name, so it describes the very folder that is
  // returned, even if the name is pointed elsewhere meanwhile.
  if (::fstat(held.get(), &st) != 0) return std::unexpected(io_error_message(IoError::from_errno(errno), folder));
  // Device and inode are compared together, because an inode number is unique only within one file
  // system. A new folder created under the old name normally fails here although its path is the
  // same.
  if (FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} != identity) {
    QV_WARN(kDestinationFolderTarget, "the chosen folder is not the one checked before; not downloading into it",
            log::field("path", path_text(folder)));
    return std::unexpected(chosen_folder_gone_error(folder));
  }
  return held;
}

}  // namespace

CoreError chosen_folder_gone_error(const std::filesystem::path& folder) {
  return CoreError::path_rejected(path_text(folder), PathRejectedReason::OutsideGrant,
                                  "The folder this download goes into was moved, removed or replaced, so nothing "
                                  "was written into it.");
}

CoreError file_where_folder_is_needed_error(const std::filesystem::path& file) {
  return CoreError::conflict(path_text(file), "A file already exists where a folder is needed.");
}

std::expected<HeldDir, CoreError> open_destination_parent(const std::filesystem::path& folder,
                                                          const std::filesystem::path& path,
                                                          const std::optional<FolderIdentity>& identity) {
  auto below = components_below(folder, path);
  if (!below) {
    return std::unexpected(CoreError::path_rejected(path_text(path), PathRejectedReason::OutsideGrant,
                                                    "That path is outside the chosen folder."));
  }
  std::vector<std::filesystem::path> levels;
  for (const auto& part : *below) {
    if (ordinary_name(part)) levels.push_back(part);
  }
  // The last name is the download itself and is not created here. For folder /d and path
  // /d/a/b/f.txt the levels become a and b; for /d/f.txt none remain and the chosen folder is the
  // answer.
  if (!levels.empty()) levels.pop_back();

  // The chosen folder itself: its last component must not be a link either.
  std::filesystem::path normal = folder.lexically_normal();
  // "/data/dl/" has an empty filename after normalising, and its parent_path is "/data/dl", whose
  // filename can be opened as one step. The root has no relative part and is left alone.
  if (normal.filename().empty() && normal.has_relative_path()) normal = normal.parent_path();
  file::UniqueFd current;
  if (!normal.has_relative_path()) {
    // Reached for a root such as "/" or an empty folder path, which stands for the current
    // directory. There is no parent to step down from, so it is opened directly and not created.
    const int fd = ::open(normal.empty() ? "." : normal.c_str(), kDirOpen);
    if (fd < 0) return std::unexpected(io_error_message(IoError::from_errno(errno), folder));
    current = file::UniqueFd(fd);
    if (identity) {
      // Opening "." relative to the descriptor reaches the same folder again, which lets the
      // identity check serve this case too.
      auto known = open_known_folder(current.get(), ".", folder, *identity);
      if (!known) return std::unexpected(std::move(known.error()));
    }
  } else {
    // A bare name such as "dl" has no parent part, so its parent is the current directory.
    const std::filesystem::path up_path = normal.has_parent_path() ? normal.parent_path() : ".";
    // O_NOFOLLOW is left out on purpose of the rule above: links are allowed on the way to the
    // chosen folder, just not as the folder itself or below it. This parent must already exist.
    const int up = ::open(up_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0 && identity && (errno == ENOENT || errno == ENOTDIR)) {
      return std::unexpected(chosen_folder_gone_error(folder));
    }
    if (up < 0) return std::unexpected(io_error_message(IoError::from_errno(errno), folder));
    const file::UniqueFd up_fd(up);
    auto level = identity ? open_known_folder(up_fd.get(), normal.filename().c_str(), folder, *identity)
                          : prepare_level(up_fd.get(), normal.filename().c_str(), folder);
    if (!level) return std::unexpected(std::move(level.error()));
    current = std::move(*level);
  }
  std::filesystem::path shown = folder;
  for (const auto& name : levels) {
    shown /= name;
    // Each name is resolved against the folder just opened and not against the full path, so
    // renaming or replacing an upper folder does not redirect the remaining steps. `shown` grows
    // alongside for messages.
    auto level = prepare_level(current.get(), name.c_str(), shown);
    if (!level) return std::unexpected(std::move(level.error()));
    current = std::move(*level);
  }
  return HeldDir{std::move(current), std::move(shown)};
}

boost::asio::awaitable<std::expected<SharedDir, CoreError>> path_inside_folder(std::filesystem::path folder,
                                                                               std::filesystem::path path,
                                                                               std::optional<FolderIdentity> identity) {
  auto work = [folder = std::move(folder), path = std::move(path), identity] {
    return open_destination_parent(folder, path, identity);
  };
  auto ran = co_await run_blocking_task(std::move(work));
  // Two results are nested: the outer one fails when the job gave no answer, the inner one carries
  // the error of the walk itself.
  if (!ran) co_return std::unexpected(CoreError::internal("Could not inspect the destination folder."));
  if (!*ran) co_return std::unexpected(std::move(ran->error()));
  co_return std::make_shared<const HeldDir>(std::move(**ran));
}

}  // namespace qv::transfer
