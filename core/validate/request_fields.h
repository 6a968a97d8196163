// Request field checks shared by every subsystem that names buckets, keys, prefixes and regions.
// Each accepts the value unchanged or refuses it with InvalidInput naming the request field.
#pragma once

#include <expected>
#include <string_view>

#include "core/errors/core_error.h"

namespace qv::validate {

using Check = std::expected<void, CoreError>;

// 1 to 255 bytes of letters, digits, '.', '-' and '_'; no ".." and not dots only.
Check validate_bucket_name(std::string_view name);
// 1 to 64 bytes of a-z, 0-9 and "-"; the refusal names `field`.
Check validate_region_name(std::string_view region, std::string_view field = "region");
// At most 1,024 bytes, no NUL, CR or LF; the empty text passes.
Check validate_text_field(std::string_view field, std::string_view value);
// Not empty, then the text check on "key".
Check validate_object_key(std::string_view key);
// The text check, then empty or ending in "/".
Check validate_folder_prefix(std::string_view field, std::string_view value);
// Only for a delimiter that was given: 1 to 16 bytes without C0 or C1 controls.
Check validate_delimiter(std::string_view delimiter);

}  // namespace qv::validate
