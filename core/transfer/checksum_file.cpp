#include "core/transfer/checksum_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/service/blocking.h"
#include "core/transfer/page_buffer.h"
#include "core/sync/folder_checks.h"

namespace qv::transfer {
namespace {

// Everything one checksum run reads with. Shared with the blocking jobs, so a wait abandoned
// by its caller never leaves a job writing into freed memory.
struct FileChecksumRun {
  explicit FileChecksumRun(ChecksumKind kind) : state(kind) { (void)buffer.reserve(kChecksumFileBuffer); }
  FileChecksumRun(const FileChecksumRun&) = delete;
  FileChecksumRun& operator=(const FileChecksumRun&) = delete;
  ~FileChecksumRun() {
    if (fd >= 0) ::close(fd);
  }

  int fd = -1;
  ChecksumState state;
  // One buffer for every read; its pages go back when the run ends, whichever thread ends it.
  PageBuffer buffer;
};

// Reads per blocking job: one hop to the pool and back costs more than a read from the page
// cache, while a job still ends soon enough for an abandoned checksum to stop.
constexpr int kChecksumReadsPerJob = 16;

// Up to kChecksumReadsPerJob reads into the buffer, each fed to the checksum; the count read,
// 0 at the end.
std::expected<std::size_t, IoError> read_blocks(FileChecksumRun& run) {
  if (run.buffer.capacity() == 0) return std::unexpected(IoError::from_errno(ENOMEM));
  std::size_t total = 0;
  for (int reads = 0; reads < kChecksumReadsPerJob;) {
    const ssize_t n = ::read(run.fd, run.buffer.data(), run.buffer.capacity());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    const auto count = static_cast<std::size_t>(n);
    checksum_update(run.state, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(run.buffer.data()), count));
    total += count;
    ++reads;
  }
  return total;
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, CoreError>> checksum_file(std::filesystem::path path,
                                                                            ChecksumKind kind, bool follow_links) {
  auto run = std::make_shared<FileChecksumRun>(kind);
  auto open_file = [run, path, follow_links]() -> std::expected<std::size_t, IoError> {
    run->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
    if (run->fd < 0) return std::unexpected(IoError::from_errno(errno));
    (void)::posix_fadvise(run->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return 0;
  };
  auto opened = co_await run_blocking(std::move(open_file));
  if (!opened) co_return std::unexpected(sync::io_error_message(opened.error(), path));
  for (;;) {
    auto read = [run] { return read_blocks(*run); };
    auto count = co_await run_blocking(std::move(read));
    if (!count) co_return std::unexpected(sync::io_error_message(count.error(), path));
    if (*count == 0) break;
  }
  co_return checksum_finish(std::move(run->state));
}

}  // namespace qv::transfer
