/*
 * Reads a bounded amount of a regular file into a string and turns every refusal into a typed
 * error. Both readers open the path, check the descriptor with fstat and then share one pread
 * loop; they differ in what they do with a file over the bound: one fails, the other returns a
 * window of it. The size from fstat only guides buffer sizes, the early refusal and where a tail
 * starts, since the file may change while it is read.
 */
#include "base/file/stored_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include "base/file/unique_fd.h"
#include "base/secure/wipe.h"

namespace qv::file {
namespace {

StoredFileError failure(StoredFileFailure kind, int err, std::string text) {
  return StoredFileError{kind, err, 0, std::move(text)};
}

// A parent that is not a directory counts as Missing, like an absent file; a denied permission is
// Io.
StoredFileError from_errno(int err) {
  const StoredFileFailure kind = err == ENOENT || err == ENOTDIR ? StoredFileFailure::Missing : StoredFileFailure::Io;
  return failure(kind, err, ::strerror(err));
}

StoredFileError too_large(std::uint64_t size, std::size_t max_bytes) {
  StoredFileError e = failure(
      StoredFileFailure::TooLarge, EFBIG,
      "the file holds " + std::to_string(size) + " bytes, more than the " + std::to_string(max_bytes) + " it may");
  e.size = size;
  return e;
}

struct Opened {
  int fd;
  std::uint64_t size;
};

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever. Reads of
// a regular file ignore the flag, and nothing else gets past the fstat.
std::expected<Opened, StoredFileError> open_regular(const std::filesystem::path& path, Links links, UniqueFd& owner) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // Covers the last path component only: links among the parent directories are still followed.
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    // Saved first, because building the error text may overwrite errno.
    const int err = errno;
    if (err == ELOOP && links == Links::Refuse)
      return std::unexpected(failure(StoredFileFailure::NotRegular, err, "a symbolic link, not a file"));
    return std::unexpected(from_errno(err));
  }
  // Owned before the checks below, so each early return closes the descriptor.
  owner.reset(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(from_errno(errno));
  if (!S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    return std::unexpected(
        failure(StoredFileFailure::NotRegular, dir ? EISDIR : EINVAL, dir ? ::strerror(EISDIR) : "not a regular file"));
  }
  return Opened{fd, static_cast<std::uint64_t>(st.st_size)};
}

// Up to `cap` bytes from `offset`, stopping at the end of the file. Grows by copying into a
// fresh buffer and wiping the old one, so no copy of the content is left in freed memory.
std::expected<std::string, StoredFileError> read_range(int fd, std::uint64_t offset, std::size_t cap,
                                                       std::size_t expected) {
  std::string out;
  // At least 4096 bytes unless the cap is smaller, so a file that reports size 0 still gets room
  // to read into.
  out.resize(std::min(cap, std::max<std::size_t>(expected, 4096)));
  std::size_t have = 0;
  while (have < cap) {
    if (have == out.size()) {
      std::string bigger;
      // Doubles up to the cap, comparing with half of it so the product cannot overflow: with a
      // cap of 10000, 4096 becomes 8192, then 10000.
      bigger.resize(std::min(cap, out.size() > cap / 2 ? cap : out.size() * 2));
      std::copy_n(out.data(), have, bigger.data());
      secure::wipe(out);
      out = std::move(bigger);
    }
    // A short read is no end of file; the loop goes on from `have` until pread returns 0 or the
    // cap is reached.
    const ssize_t n =
        ::pread(fd, out.data() + have, std::min(out.size() - have, cap - have), static_cast<off_t>(offset + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      secure::wipe(out);
      return std::unexpected(from_errno(err));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

// Saturates, so a bound of the largest size_t does not wrap to a cap of 0.
std::size_t plus_one(std::size_t n) { return n == std::numeric_limits<std::size_t>::max() ? n : n + 1; }

// Clamped before the cast, so a 64-bit size is never truncated where size_t is narrower.
std::size_t size_hint(std::uint64_t size, std::size_t cap) {
  return size >= cap ? cap : static_cast<std::size_t>(size);
}

}  // namespace

std::expected<std::string, StoredFileError> read_stored_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                             Links links) {
  UniqueFd fd(-1);
  auto opened = open_regular(path, links, fd);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (opened->size > max_bytes) return std::unexpected(too_large(opened->size, max_bytes));
  // One byte past the bound tells a file that grew since the fstat from one that fits.
  const std::size_t cap = plus_one(max_bytes);
  // The spare byte in the hint avoids a regrowth just to find the end: a 5000-byte file gets a
  // 5001-byte buffer, and the second pread returns 0 into the room left.
  auto text = read_range(fd.get(), 0, cap, plus_one(size_hint(opened->size, cap)));
  if (!text) return text;
  if (text->size() > max_bytes) {
    // This is `max_bytes` + 1, where reading stopped, so the reported size is a lower bound here.
    const std::uint64_t seen = text->size();
    secure::wipe(*text);
    return std::unexpected(too_large(seen, max_bytes));
  }
  return text;
}

std::expected<StoredFilePart, StoredFileError> read_stored_file_part(const std::filesystem::path& path,
                                                                     std::size_t max_bytes, Window window,
                                                                     Links links) {
  UniqueFd fd(-1);
  auto opened = open_regular(path, links, fd);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (window == Window::Tail) {
    // For 1000 bytes and a bound of 300 the read starts at 700. The start is fixed by the fstat
    // size, so bytes appended later do not move the window.
    const std::uint64_t start = opened->size > max_bytes ? opened->size - max_bytes : 0;
    auto text = read_range(fd.get(), start, max_bytes, size_hint(opened->size - start, max_bytes));
    if (!text) return std::unexpected(std::move(text.error()));
    return StoredFilePart{std::move(*text), start == 0, opened->size};
  }
  const std::size_t cap = plus_one(max_bytes);
  auto text = read_range(fd.get(), 0, cap, plus_one(size_hint(opened->size, cap)));
  if (!text) return std::unexpected(std::move(text.error()));
  // Judged by the bytes read rather than by fstat, so a file that grew past the bound in between
  // is reported as cut.
  const bool whole = text->size() <= max_bytes;
  if (!whole) text->resize(max_bytes);
  return StoredFilePart{std::move(*text), whole, opened->size};
}

}  // namespace qv::file
