/*
 * Reads one local file's metadata with lstat, blocking in one function and wrapped for coroutines
 * in the other, which runs the first on the blocking pool and turns its errno into a message
 * naming the path.
 */
#include "core/sync/actions/sync_file_stat.h"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>

#include "base/async/runtime_thread.h"
#include "core/blocking/blocking.h"
#include "core/sync/jobs/folder_checks.h"
#include "core/transfer/local/file_snapshot.h"

namespace qv::sync {

std::expected<std::optional<transfer::SourceSnapshot>, IoError> lstat_sync_file(const std::filesystem::path& path) {
  assert(!async::on_runtime_thread());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is no folder, so nothing can exist at this name either.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::unexpected(IoError::from_errno(errno));
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return transfer::snapshot_of(st);
}

boost::asio::awaitable<std::expected<std::optional<transfer::SourceSnapshot>, CoreError>> stat_sync_file(
    std::filesystem::path path) {
  // The path is copied, not moved, since the error message below still needs it.
  auto read = [path] { return lstat_sync_file(path); };
  auto got = co_await run_blocking(std::move(read));
  if (!got) co_return std::unexpected(io_error_message(got.error(), path, LocalIo::ReadFile));
  co_return std::move(*got);
}

}  // namespace qv::sync
