// The stores' side of the one stored-file reader: its answer as the IoError the stores log.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "base/file/stored_file.h"
#include "core/store/store_writer.h"

namespace qv {

// A regular file of at most `limit` bytes. Nothing there fails with ENOENT, a larger file with
// EFBIG, and anything else at the path (a FIFO, a device, a refused link) with EINVAL, EISDIR or
// ELOOP. Never blocks on what is at the path.
std::expected<std::string, IoError> read_store_file(const std::filesystem::path& path, std::size_t limit,
                                                    file::Links links = file::Links::Refuse);

IoError io_error_of(const file::StoredFileError& error);

// Whether the error is the reader's "over its bound".
bool is_too_large(const IoError& error);

}  // namespace qv
