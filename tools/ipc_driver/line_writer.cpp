/*
 * Writes under a lock until the whole line is out, resuming after partial or interrupted writes;
 * any other error drops the rest of the line.
 */
#include "tools/ipc_driver/line_writer.h"

#include <unistd.h>

#include <cerrno>

namespace qv::driver {

void LineWriter::write_line(std::string line) {
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace qv::driver
