#include "core/transfer/local/checksum_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/transfer/local/page_buffer.h"

namespace qv::transfer {
namespace {

// Everything one checksum run reads with. Shared with the blocking jobs, so a wait abandoned
// by its caller never leaves a job writing into freed memory.
struct FileChecksumRun {
  FileChecksumRun(ChecksumKind kind, std::size_t buffer_bytes) : state(kind) { (void)buffer.reserve(buffer_bytes); }
  FileChecksumRun(const FileChecksumRun&) = delete;
  FileChecksumRun& operator=(const FileChecksumRun&) = delete;

  int fd = -1;  // `owned`, or the borrowed descriptor `held` keeps open
  file::UniqueFd owned;
  std::uint64_t at = 0;  // reads are positional, so a borrowed descriptor's offset is left alone
  ChecksumState state;
  // One buffer for every read; its pages go back when the run ends, whichever thread ends it.
  PageBuffer buffer;
  std::shared_ptr<file::UniqueFd> held;  // keeps a borrowed descriptor open while jobs may still read it
};

// Reads per blocking job: one hop to the pool and back costs more than a read from the page
// cache, while a job still ends soon enough for an abandoned checksum to stop.
constexpr int kChecksumReadsPerJob = 16;

// Up to kChecksumReadsPerJob reads into the buffer, each fed to the checksum; true once the
// end of the file was read, so a small file costs one job.
std::expected<bool, IoError> read_blocks(FileChecksumRun& run) {
  if (run.buffer.capacity() == 0) return std::unexpected(IoError::from_errno(ENOMEM));
  for (int reads = 0; reads < kChecksumReadsPerJob;) {
    const ssize_t n = ::pread(run.fd, run.buffer.data(), run.buffer.capacity(), static_cast<off_t>(run.at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return true;
    const auto count = static_cast<std::size_t>(n);
    checksum_update(run.state,
                    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(run.buffer.data()), count));
    run.at += count;
    ++reads;
  }
  return false;
}

// The jobs after the first, until the end of the file.
boost::asio::awaitable<std::expected<std::string, CoreError>> read_to_end(std::shared_ptr<FileChecksumRun> run,
                                                                          const std::filesystem::path& path,
                                                                          bool ended) {
  while (!ended) {
    auto read = [run] { return read_blocks(*run); };
    auto done = co_await run_blocking(std::move(read));
    if (!done) co_return std::unexpected(io_error_message(done.error(), path, LocalIo::ReadFile));
    ended = *done;
  }
  co_return checksum_finish(std::move(run->state));
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, CoreError>> checksum_file(std::filesystem::path path,
                                                                            ChecksumKind kind, bool follow_links) {
  auto run = std::make_shared<FileChecksumRun>(kind, kChecksumFileBuffer);
  // The open and the first reads in one job.
  auto open_file = [run, path, follow_links]() -> std::expected<bool, IoError> {
    run->owned.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW)));
    if (!run->owned) return std::unexpected(IoError::from_errno(errno));
    run->fd = run->owned.get();
    (void)::posix_fadvise(run->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return read_blocks(*run);
  };
  auto opened = co_await run_blocking(std::move(open_file));
  if (!opened) co_return std::unexpected(io_error_message(opened.error(), path, LocalIo::ReadFile));
  co_return co_await read_to_end(std::move(run), path, *opened);
}

boost::asio::awaitable<std::expected<std::string, CoreError>> checksum_open_file(std::shared_ptr<file::UniqueFd> file,
                                                                                 std::filesystem::path shown,
                                                                                 ChecksumKind kind,
                                                                                 std::uint64_t size) {
  const std::size_t buffer = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kChecksumFileBuffer));
  auto run = std::make_shared<FileChecksumRun>(kind, buffer);
  run->fd = file->get();
  run->held = std::move(file);
  co_return co_await read_to_end(std::move(run), shown, false);
}

}  // namespace qv::transfer
