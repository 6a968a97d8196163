// Pieces that every route of a copy puts into its requests or reads from their answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/transfer/transfer_engines.h"

namespace qv::transfer {

// The S3 text of a CRC32: base64 of its four big-endian bytes.
std::string crc32_text(std::uint32_t crc);

}  // namespace qv::transfer
