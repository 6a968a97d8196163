// The user texts of local file-system failures, shared by transfers and sync.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/errors/core_error.h"
#include "core/store/io_error.h"

namespace qv {

// What the operation that failed was doing: a read fault must not read as a write fault.
enum class LocalIo : std::uint8_t { Write, ReadFile, ReadFolder };

// The user text of a local file-system failure; writes, creates and renames take the default.
CoreError io_error_message(const IoError& error, const std::filesystem::path& path, LocalIo io = LocalIo::Write);

}  // namespace qv
