// Small blocking file helpers shared by the stores' readers.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/store/store_writer.h"

namespace qv {

// The whole file, read through one descriptor; a directory fails with EISDIR.
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

}  // namespace qv
