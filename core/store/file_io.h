// Small blocking file helpers shared by the stores' readers.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/store/store_writer.h"

namespace qv {

// The whole file, read through one descriptor; a directory fails with EISDIR.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// At most `limit` + 1 bytes from the start of the file, so a caller can tell a file longer than
// `limit` from one that fits without reading all of it.
std::expected<std::string, IoError> read_file_bounded(const std::filesystem::path& path, std::size_t limit);

}  // namespace qv
