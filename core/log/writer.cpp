/*
 * Writes whole records to a descriptor under one mutex shared by all callers. Rendering is done
 * before the lock is taken, so a slow redaction does not hold up other threads' output.
 */
#include "core/log/writer.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/secure/wipe.h"
#include "core/log/render.h"

namespace qv::log {
namespace {

// The standard-error lock: one record at a time, never split, never interleaved.
std::mutex& output_lock() {
  // Built on first use, so a record written during static initialisation finds a working mutex.
  static std::mutex m;
  return m;
}

}  // namespace

std::expected<void, std::error_code> write_whole_locked(int fd, std::string_view bytes) {
  std::lock_guard lock(output_lock());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // Zero bytes for a non-empty request is treated as an error, since retrying could loop
    // forever.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    if (errno == EINTR) continue;
    if (errno == EBADF) return {};
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

std::expected<void, std::error_code> write_log_record(int fd, const LogLine& line, bool colour) {
  return write_whole_locked(fd, render_line(line, colour));
}

std::expected<void, std::error_code> write_log_record(std::string_view bytes) {
  LogLine line;
  line.text.assign(bytes);
  // No style ranges are known for ready-made bytes, hence no colour.
  auto result = write_log_record(STDERR_FILENO, line, false);
  secure::wipe(line.text);
  return result;
}

}  // namespace qv::log
