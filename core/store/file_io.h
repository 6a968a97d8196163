// Small blocking file helpers shared by the stores' readers.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "core/store/store_writer.h"

namespace qv {

// The whole file, read through one descriptor; a directory fails with EISDIR, a file longer
// than `max_bytes` with EFBIG before more than that is held.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes = static_cast<std::size_t>(-1));

}  // namespace qv
