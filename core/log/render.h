// Turns a formatted line into the bytes that are written: repaired, redacted, then coloured.
#pragma once

#include <string>
#include <string_view>

#include "core/log/format.h"

namespace qv::log {

// The escape sequence that starts the colour of a piece; kColourReset ends it.
std::string_view colour_of(Style style, Level level);
inline constexpr std::string_view kColourReset = "\x1b[0m";

// Redaction sees the plain text only; colour is added afterwards around the pieces that no
// replacement touched, so an escape can never split a label from its secret.
std::string render_line(const LogLine& line, bool colour);

}  // namespace qv::log
