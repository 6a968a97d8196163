// RFC 3339 date-times with any offset, as release manifests carry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::updater {

// "2024-05-01T14:00:00+02:00", "…T12:00:00.5Z": milliseconds since the Unix epoch, the
// instant's nanoseconds divided by a million and truncated toward zero; none for anything else.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);

}  // namespace qv::updater
