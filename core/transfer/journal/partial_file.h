// The hidden file a download writes before it is put in place, and the names reserved for it.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/transfer/journal/journal_format.h"

namespace qv::transfer {

// ".qv-" + the first 32 characters of the journal's file name + ".part", beside `destination`.
// Pure. Internal "The download destination has no containing folder." without a parent.
std::expected<std::filesystem::path, CoreError> partial_file_path(const std::filesystem::path& destination,
                                                                  const JournalHeader& plan);

// At least 9 bytes, ASCII-case-insensitively ".qv-" ... ".part".
bool is_partial_download_name(std::string_view name);

}  // namespace qv::transfer
