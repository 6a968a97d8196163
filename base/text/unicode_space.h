// Unicode white space, for trimming texts that come from builds and headers.
#pragma once

#include <string_view>
#include <vector>

namespace qv {

// The text without leading and trailing Unicode white space (UTF-8).
std::string_view trim_unicode_space(std::string_view text);

// The non-empty runs between Unicode white space (UTF-8), in order.
std::vector<std::string_view> split_at_unicode_space(std::string_view text);

}  // namespace qv
