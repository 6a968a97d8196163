/*
 * Serves a byte range of a file as a streamed request body. `file_range_body` checks the range
 * against the file's size, then binds the `read` and `rewind` callbacks to one shared `FileRange`.
 * Copies of the body therefore share one read position as well as the descriptor, so two copies
 * cannot be read independently.
 */
#include "platform/aws/http/http_file_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "base/file/unique_fd.h"

namespace qv::aws::http {
namespace {

struct FileRange {
  file::UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t position = 0;  // bytes of the range already read

  FileRange() = default;
  FileRange(const FileRange&) = delete;
  FileRange& operator=(const FileRange&) = delete;

  std::expected<std::size_t, std::error_code> read(std::span<std::byte> dest) {
    const std::uint64_t left = length - position;
    // Never reads past the range: with offset 100, length 50 and 30 bytes read, a 64-byte `dest`
    // gets at most 20 bytes, from file position 130.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, dest.size()));
    // Zero means the range is used up or `dest` is empty; neither is an error.
    if (want == 0) return 0;
    for (;;) {
      const ssize_t n = ::pread(fd.get(), dest.data(), want, static_cast<off_t>(offset + position));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));  // file shrank
      position += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

std::expected<StreamBody, std::error_code> file_range_body(const std::filesystem::path& path, std::uint64_t offset,
                                                           std::uint64_t length) {
  constexpr auto max_off = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // Compares by subtraction because `offset + length` could wrap; once this passes, the later sums
  // fit in `off_t`.
  if (offset > max_off || length > max_off - offset)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));

  auto range = std::make_shared<FileRange>();
  range->fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!range->fd) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(range->fd.get(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (static_cast<std::uint64_t>(st.st_size) < offset + length)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  range->offset = offset;
  range->length = length;

  StreamBody body;
  body.length = length;
  body.read = [range](std::span<std::byte> dest) { return range->read(dest); };
  body.rewind = [range] {
    // Going back is only a reset of the counter, as pread leaves the descriptor's own position
    // alone.
    range->position = 0;
    return true;
  };
  return body;
}

}  // namespace qv::aws::http
