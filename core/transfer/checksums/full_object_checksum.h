// Picking a whole-object checksum out of a HeadObject answer, comparable with one of the bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/transfer/checksums/checksum.h"
#include "platform/aws/s3/s3_types.h"

namespace qv::transfer {

// The answer's value for `kind`, trimmed, unless it is blank, of a non-whole-object type, or a
// multipart "-<parts>" value. An untyped value of an object whose ETag says multipart is its
// parts' (composite) checksum, as some services send it: none either.
std::optional<std::string> full_object_checksum(const aws::s3::Checksums& view, std::string_view etag,
                                                ChecksumKind kind);
// The first accepted of SHA256, CRC64NVME, CRC32C, CRC32.
std::optional<std::pair<std::string, ChecksumKind>> preferred_full_object_checksum(const aws::s3::Checksums& view,
                                                                                   std::string_view etag);

}  // namespace qv::transfer
