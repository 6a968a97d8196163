// A sync cycle's metadata read of one local file, as the walk reads it: the entry itself, never
// what a link at its name points to.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>

#include "core/errors/core_error.h"
#include "core/store/store_writer.h"
#include "core/transfer/local/file_snapshot.h"

namespace qv::sync {

// The file's size, time, inode and device on the blocking pool; none when nothing is there or
// what is there is no regular file (a link, a folder), which sync would not take as the file.
// Other failures come back as io_error_message gives them.
boost::asio::awaitable<std::expected<std::optional<transfer::SourceSnapshot>, CoreError>> stat_sync_file(
    std::filesystem::path path);

// The same read, blocking, for work already on the pool; never on a runtime worker.
std::expected<std::optional<transfer::SourceSnapshot>, IoError> lstat_sync_file(const std::filesystem::path& path);

}  // namespace qv::sync
