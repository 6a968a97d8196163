// The CRC32 of a whole object from the CRC32s its parts or ranges were recorded with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transfer/journal_format.h"

namespace qv::transfer {

// Parts 1 to `part_count` combined in order, each checksum text being `prefix` and then four
// bytes of standard base64, read big-endian; none when any part or text is missing or malformed.
std::optional<std::uint32_t> combine_part_crc32(const std::vector<JournalPart>& parts, std::uint32_t part_count,
                                                std::string_view prefix = {});

// The S3 text of a CRC32: base64 of its four big-endian bytes.
std::string crc32_text(std::uint32_t crc);

}  // namespace qv::transfer
