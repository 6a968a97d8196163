// The object key of a local file below a picked folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"

namespace qv::transfer {

// The prefix without its trailing "/"s, then "/" and the relative path's components joined by
// "/" ("." components dropped). Refuses "..", a root, non-UTF-8 and empty names, and keys the
// text check refuses.
std::expected<std::string, CoreError> file_name_to_key(std::string_view key_prefix,
                                                       const std::filesystem::path& relative);

}  // namespace qv::transfer
