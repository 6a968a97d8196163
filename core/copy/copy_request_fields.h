// Pieces that every route of a copy puts into its requests or reads from their answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/transfer/transfer_engines.h"

namespace qv::transfer {

// Empty text as none: how the service's answers leave out a value.
std::optional<std::string> present_text(std::string text);

// The S3 text of a CRC32: base64 of its four big-endian bytes.
std::string crc32_text(std::uint32_t crc);

// The destination condition of every write of a copy: nothing may be there, or, when the user
// chose to overwrite, only the object they were shown.
void set_copy_write_condition(const CopyJob& job, std::optional<std::string>& if_none_match,
                              std::optional<std::string>& if_match);

}  // namespace qv::transfer
