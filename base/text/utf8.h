// UTF-8 checks and repair for texts that may hold arbitrary bytes: log records, file names,
// environment values.
#pragma once

#include <string>
#include <string_view>

namespace qv {

bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out`, each ill-formed sequence replaced by U+FFFD.
void append_utf8_repaired(std::string& out, std::string_view bytes);
std::string repair_utf8(std::string_view bytes);

}  // namespace qv
