// The CRC of a whole object from the CRCs its parts or ranges were recorded with, and the
// texts a download range records its CRC in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/transfer/checksums/checksum.h"
#include "core/transfer/journal/journal_format.h"

namespace qv::transfer {

// Whether the kind's whole-object value follows from its parts' values alone: the CRCs do,
// SHA-256 and MD5 do not.
bool combines_from_parts(ChecksumKind kind);

// The whole object's `kind` text (a CRC, base64 of its big-endian bytes) from parts 1 to
// `part_count` combined in order, each checksum text being `prefix` and then that part's value
// in the same form; none when any part or text is missing or malformed, or the kind does not
// combine.
std::optional<std::string> combine_part_checksums(const std::vector<JournalPart>& parts, std::uint32_t part_count,
                                                  ChecksumKind kind, std::string_view prefix = {});

// The same for CRC32, as its value.
std::optional<std::uint32_t> combine_part_crc32(const std::vector<JournalPart>& parts, std::uint32_t part_count,
                                                std::string_view prefix = {});

// The S3 text of a CRC32: base64 of its four big-endian bytes.
std::string crc32_text(std::uint32_t crc);

// The CRC a download records for each range: the object's own when that is a CRC, so the
// ranges prove the whole object; CRC32 otherwise.
ChecksumKind range_checksum_kind(const std::optional<ChecksumKind>& object_kind);
// "crc32:", "crc32c:" or "crc64nvme:", which the range's text follows in its journal entry.
std::string_view range_checksum_prefix(ChecksumKind kind);
// The kind and the text of a recorded range checksum; none for any other form.
std::optional<std::pair<ChecksumKind, std::string_view>> recorded_range_checksum(std::string_view recorded);

}  // namespace qv::transfer
