// The identity of an upload's source file, and opening it only while it still is that file.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>

#include "core/errors/core_error.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::transfer {

// Reads the file's metadata (following links) on the blocking pool; failures come back as
// io_error_message gives them.
boost::asio::awaitable<std::expected<SourceSnapshot, CoreError>> snapshot_source_file(std::filesystem::path path);
// The same, blocking.
std::expected<SourceSnapshot, CoreError> read_source_snapshot(const std::filesystem::path& path);

// Same size, and time, inode and device each absent in both or equal.
bool same_source(const SourceSnapshot& planned, const SourceSnapshot& now);

}  // namespace qv::transfer
