// Request field checks shared by every subsystem that names buckets, prefixes and regions.
#pragma once

#include <expected>
#include <string_view>

#include "core/core_error.h"

namespace qv::browse {

// 1 to 64 bytes of a-z, 0-9 and "-"; the refusal names `field`.
std::expected<void, CoreError> validate_region_name(std::string_view region, std::string_view field = "region");

}  // namespace qv::browse
