/*
 * Opens a byte range of a file as a request body, after checking that the opened file matches an
 * earlier snapshot. The checks run on the descriptor and not the path, so they hold for the very
 * file that is read later. The body's read and rewind callbacks share one range object, which
 * holds the descriptor and the position: a read moves the position on, a rewind sets it back to
 * the start.
 */
#include "core/transfer/upload/upload_source_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/file/unique_fd.h"
#include "core/transfer/upload/source_snapshot.h"

namespace qv::transfer {
namespace {

// One open range of the source, shared by the body and its copies; closed with the last one.
struct SourceRange {
  file::UniqueFd fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t position = 0;

  SourceRange() = default;
  SourceRange(const SourceRange&) = delete;
  SourceRange& operator=(const SourceRange&) = delete;

  std::expected<std::size_t, std::error_code> read(std::span<std::byte> dest) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - position, dest.size()));
    // Reached when the range is used up or dest is empty.
    if (want == 0) return 0;
    for (;;) {
      // pread takes its own offset and leaves the descriptor's position alone, so position is all
      // a rewind has to reset. It may return less than want; the next call goes on from there.
      const ssize_t n = ::pread(fd.get(), dest.data(), want, static_cast<off_t>(offset + position));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      // Shorter than planned: fail rather than send fewer bytes than announced.
      if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
      position += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }
};

std::string source_body_errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

std::expected<aws::http::StreamBody, SourceOpenFailure> open_source_range(const std::filesystem::path& path,
                                                                          const SourceSnapshot& snapshot,
                                                                          std::uint64_t offset, std::uint64_t length) {
  auto range = std::make_shared<SourceRange>();
  // O_NONBLOCK: a FIFO put in the file's place must not hold a thread; reads of a regular file
  // ignore it.
  range->fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!range->fd) {
    // Kept before another call can overwrite errno. With O_NOFOLLOW, a link as the last path
    // component fails with ELOOP, which counts as a change and not as a read error.
    const int err = errno;
    if (err == ELOOP) return std::unexpected(SourceOpenFailure{true, "the file was replaced by a link"});
    return std::unexpected(SourceOpenFailure{false, source_body_errno_text(err)});
  }
  struct stat st {};
  if (::fstat(range->fd.get(), &st) != 0)
    return std::unexpected(SourceOpenFailure{false, source_body_errno_text(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(SourceOpenFailure{true, "the path is no longer a regular file"});
  if (!same_source(snapshot, snapshot_of(st)))
    return std::unexpected(SourceOpenFailure{true, "the file is not the one that was planned"});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Subtracting after the first test avoids a sum that could wrap: with size 100 and offset 90, a
  // length of 10 passes and 11 is refused.
  if (offset > size || length > size - offset)
    return std::unexpected(SourceOpenFailure{false, "the range lies outside the file"});
  range->offset = offset;
  range->length = length;

  aws::http::StreamBody body;
  body.length = length;
  // Copies of the body share this range, so reading through one moves the others on too.
  body.read = [range](std::span<std::byte> dest) { return range->read(dest); };
  body.rewind = [range] {
    range->position = 0;
    return true;
  };
  return body;
}

}  // namespace qv::transfer
