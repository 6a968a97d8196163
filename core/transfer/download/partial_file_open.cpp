/*
 * Opens a download's partial file for writing, relative to the held folder descriptor and without
 * following a symlink at the name. A fresh start creates the file exclusively, unlinking whatever
 * holds the name if the first try finds it taken. A resume looks at the name, opens it, then
 * compares the descriptor's device and inode with what the look showed, so a swap between the two
 * steps is refused. The blocking work sits in the functions ending in _now; the coroutines hand it
 * to run_blocking_task and report a task that did not finish as an internal error.
 */
#include "core/transfer/download/partial_file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/log/log.h"
#include "core/transfer/grants/grants.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kPartialFileOpenTarget = "quorvane_core::transfer::download";

CoreError io_failure(int err, const PartialFile& partial) {
  return io_error_message(IoError::from_errno(err), partial.path);
}

// O_EXCL fails with EEXIST on any existing entry, even a dangling symlink, so a descriptor from
// here is for a new, empty file. Mode 0600 keeps the unfinished download to its owner.
int create_partial_fd(const PartialFile& partial) {
  return ::openat(partial.dir->fd.get(), partial.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
}

std::expected<file::UniqueFd, CoreError> create_partial_file_now(const PartialFile& partial) {
  const int fd = create_partial_fd(partial);
  if (fd < 0) return std::unexpected(io_failure(errno, partial));
  return file::UniqueFd(fd);
}

// The file behind a descriptor of the partial file (`st`) must be the regular file its name
// showed (`dev`, `ino`), and have no other name.
std::expected<void, CoreError> check_partial_identity(const PartialFile& partial, const struct stat& st, dev_t dev,
                                                      ino_t ino) {
  // An inode number is unique only within one file system, so the device has to match as well.
  if (!S_ISREG(st.st_mode) || st.st_dev != dev || st.st_ino != ino) {
    return std::unexpected(CoreError::path_rejected(
        path_text(partial.path), PathRejectedReason::OutsideGrant,
        "The partial download file was replaced while it was being opened, so it may no longer be inside the folder "
        "you chose. Nothing was written."));
  }
  // A count of 2 or more means another hard link; 0 means the name was unlinked after the open.
  // Both are refused.
  if (st.st_nlink != 1) {
    QV_WARN(kPartialFileOpenTarget, "the partial download file has more than one name; refusing to resume into it",
            log::field("temp", path_text(partial.path)));
    return std::unexpected(CoreError::path_rejected(
        path_text(partial.path), PathRejectedReason::OutsideGrant,
        "The partial download file can be reached under another name, so resuming it would expose the download. "
        "Nothing was written \xE2\x80\x94 delete the hidden .part file beside the destination and start the download "
        "again."));
  }
  return {};
}

}  // namespace

// Only inspects the descriptor; the caller still owns it and must close it.
std::expected<void, CoreError> check_written_partial_now(const PartialFile& partial, int fd, dev_t dev, ino_t ino) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io_failure(errno, partial));
  return check_partial_identity(partial, st, dev, ino);
}

std::expected<file::UniqueFd, CoreError> check_partial_file_now(const PartialFile& partial, dev_t dev, ino_t ino) {
  // Without O_CREAT or O_TRUNC the bytes already downloaded survive, and a name that has vanished
  // gives ENOENT. For a FIFO with no reader, O_NONBLOCK makes the open fail at once instead of
  // waiting.
  const int fd = ::openat(partial.dir->fd.get(), partial.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_failure(errno, partial));
  file::UniqueFd held(fd);
  struct stat st {};
  if (::fstat(held.get(), &st) != 0) return std::unexpected(io_failure(errno, partial));
  if (auto same = check_partial_identity(partial, st, dev, ino); !same) return std::unexpected(std::move(same.error()));
  // Writes go at explicit offsets; the non-blocking flag only kept the open from waiting.
  const int flags = ::fcntl(held.get(), F_GETFL);
  // Clears just the one bit, so the other status flags read above stay as they were.
  if (flags < 0 || ::fcntl(held.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(io_failure(errno, partial));
  }
  return held;
}

std::expected<file::UniqueFd, CoreError> open_partial_download_now(const PartialFile& partial, bool fresh) {
  if (fresh) {
    // Nearly always nothing is in the way: the exclusive create alone then makes it.
    const int fd = create_partial_fd(partial);
    if (fd >= 0) return file::UniqueFd(fd);
    // Only a taken name goes on to the removal below; another failure, such as a full disk, would
    // not be cured by it.
    if (errno != EEXIST) return std::unexpected(io_failure(errno, partial));
  }
  struct stat st {};
  // Looks at the entry itself, so a symlink counts as not regular and is unlinked below, leaving
  // its target alone.
  if (::fstatat(partial.dir->fd.get(), partial.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // On a resume the file is simply gone and starts empty; on a fresh start the entry vanished
    // after the create above met it.
    if (errno == ENOENT) return create_partial_file_now(partial);
    return std::unexpected(io_failure(errno, partial));
  }
  if (S_ISREG(st.st_mode) && !fresh) return check_partial_file_now(partial, st.st_dev, st.st_ino);
  // With flags 0 a directory is not removed: the call fails and its error is returned.
  if (::unlinkat(partial.dir->fd.get(), partial.name.c_str(), 0) != 0)
    return std::unexpected(io_failure(errno, partial));
  // Still exclusive, so an entry that takes the name after the unlink gives an error instead of
  // being opened.
  return create_partial_file_now(partial);
}

boost::asio::awaitable<std::expected<file::UniqueFd, CoreError>> open_partial_download(PartialFile partial,
                                                                                       bool fresh) {
  // Captures copies, so the task does not depend on this coroutine's frame.
  auto work = [partial, fresh] { return open_partial_download_now(partial, fresh); };
  auto ran = co_await run_blocking_task(std::move(work));
  if (!ran) {
    QV_ERROR(kPartialFileOpenTarget, "the task inspecting the partial download file did not finish",
             log::field("temp", path_text(partial.path)), log::field("err", "background task failed"));
    co_return std::unexpected(CoreError::internal("The partial download file could not be checked."));
  }
  co_return std::move(*ran);
}

boost::asio::awaitable<std::expected<file::UniqueFd, CoreError>> check_partial_file(PartialFile partial, dev_t dev,
                                                                                    ino_t ino) {
  auto work = [partial, dev, ino] { return check_partial_file_now(partial, dev, ino); };
  auto ran = co_await run_blocking_task(std::move(work));
  if (!ran) {
    QV_ERROR(kPartialFileOpenTarget, "the task inspecting the partial download file did not finish",
             log::field("temp", path_text(partial.path)), log::field("err", "background task failed"));
    co_return std::unexpected(CoreError::internal("The partial download file could not be checked."));
  }
  co_return std::move(*ran);
}

}  // namespace qv::transfer
