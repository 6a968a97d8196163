// The "retry-after" header of an answer, read the same way everywhere in the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::aws {

// Whole seconds (an optional '+', surrounding Unicode white space allowed) in milliseconds,
// saturating; none for anything else, HTTP dates included.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

}  // namespace qv::aws
