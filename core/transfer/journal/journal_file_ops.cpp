/*
 * Performs the blocking POSIX calls that put journal bytes on disk and reports each failure as an
 * IoError. Whole-file writes and appends share one write loop and one data sync, so success means
 * the contents have been flushed. A new or renamed directory entry needs its own sync_directory
 * call afterwards, since syncing a file need not persist its name.
 */
#include "core/transfer/journal/journal_file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/file/unique_fd.h"

namespace qv::transfer {
namespace {

std::expected<void, IoError> journal_write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part: if 60 of 100 bytes go out, the view drops 60 and the next pass
    // sends the remaining 40.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> data_sync(int fd) {
  if (::fdatasync(fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace

std::expected<void, IoError> JournalFileOps::create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(IoError{ec, ec.message()});
  return {};
}

std::expected<void, IoError> JournalFileOps::write_synced(const std::filesystem::path& path, std::string_view bytes) {
  // O_NOFOLLOW refuses a symbolic link at the final component, so its target is never truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  const file::UniqueFd closer(fd);
  // A left-over file keeps its old bits through O_TRUNC.
  if (::fchmod(fd, 0600) != 0) return std::unexpected(IoError::from_errno(errno));
  if (auto written = journal_write_all(fd, bytes); !written) return written;
  return data_sync(fd);
}

std::expected<int, IoError> JournalFileOps::open_append(const std::filesystem::path& path) {
  // Without O_CREAT a missing file fails here instead of starting a journal that has no header.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return fd;
}

std::expected<void, IoError> JournalFileOps::append_synced(int fd, std::string_view bytes) {
  // A failure midway can leave a cut-off line at the end; parse_transfer_journal keeps the parts
  // before it.
  if (auto written = journal_write_all(fd, bytes); !written) return written;
  return data_sync(fd);
}

std::expected<void, IoError> JournalFileOps::rename(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> JournalFileOps::remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<void, IoError> JournalFileOps::sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  const file::UniqueFd closer(fd);
  if (::fsync(fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::shared_ptr<JournalFileOps> system_journal_file_ops() { return std::make_shared<JournalFileOps>(); }

}  // namespace qv::transfer
