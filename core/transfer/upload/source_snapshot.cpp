/*
 * Records a file's identity from its metadata and compares two such records, so that an upload can
 * tell whether its source is still the file it planned. The awaitable and the blocking reader
 * share one stat call and one error mapping.
 */
#include "core/transfer/upload/source_snapshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/transfer/local/file_snapshot.h"

namespace qv::transfer {

namespace {

std::expected<SourceSnapshot, IoError> stat_source(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return snapshot_of(st);
}

}  // namespace

boost::asio::awaitable<std::expected<SourceSnapshot, CoreError>> snapshot_source_file(std::filesystem::path path) {
  // Captures its own copy of the path, so the work on the pool does not refer to the coroutine's
  // parameter.
  auto read = [path] { return stat_source(path); };
  auto got = co_await run_blocking(std::move(read));
  if (!got) co_return std::unexpected(io_error_message(got.error(), path, LocalIo::ReadFile));
  co_return *got;
}

std::expected<SourceSnapshot, CoreError> read_source_snapshot(const std::filesystem::path& path) {
  auto got = stat_source(path);
  if (!got) return std::unexpected(io_error_message(got.error(), path, LocalIo::ReadFile));
  return *got;
}

bool same_source(const SourceSnapshot& planned, const SourceSnapshot& now) {
  // A device recorded on one side only says nothing; the inode and time still have to agree.
  const bool device_ok = !planned.device || !now.device || planned.device == now.device;
  // Unlike the device, an inode or time missing on one side only counts as a change.
  return planned.size == now.size && planned.modified_nanos == now.modified_nanos && planned.file_id == now.file_id &&
         device_ok;
}

}  // namespace qv::transfer
