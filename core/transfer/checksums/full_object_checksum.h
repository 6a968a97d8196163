// Picking a whole-object checksum out of a HeadObject answer, comparable with one of the bytes.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/transfer/checksums/checksum.h"
#include "platform/aws/s3_types.h"

namespace qv::transfer {

// The answer's value for `kind`, trimmed, unless it is blank, of a non-whole-object type, or a
// multipart "-<parts>" value.
std::optional<std::string> full_object_checksum(const aws::s3::Checksums& view, ChecksumKind kind);
// The first accepted of SHA256, CRC64NVME, CRC32C, CRC32.
std::optional<std::pair<std::string, ChecksumKind>> preferred_full_object_checksum(const aws::s3::Checksums& view);

}  // namespace qv::transfer
