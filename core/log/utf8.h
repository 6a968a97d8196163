// UTF-8 checks of the logger: records and environment values may hold arbitrary bytes.
#pragma once

#include <string>
#include <string_view>

namespace qv::log {

bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out`, each ill-formed sequence replaced by U+FFFD.
void append_utf8_repaired(std::string& out, std::string_view bytes);
std::string repair_utf8(std::string_view bytes);

}  // namespace qv::log
