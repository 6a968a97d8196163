// The text line of one record, and which pieces of it colour may set off.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.h"

namespace qv::log {

using TimePoint = std::chrono::system_clock::time_point;

enum class Style { Time, Level, Spans, Target, FieldName };

struct StyledRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  Style style = Style::Time;
};

// A formatted record before redaction: plain text (valid UTF-8, line feed included) and the
// byte ranges that colour would set off, in order and not overlapping.
struct LogLine {
  std::string text;
  Level level = Level::Info;
  std::vector<StyledRange> styles;
};

struct Record {
  std::optional<TimePoint> time;  // nullopt: the clock could not be read
  Level level = Level::Info;
  std::span<const std::string> spans;  // outermost first, each from `format_span`
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
};

// RFC 3339 in UTC with microseconds, such as 2026-01-31T08:05:09.000412Z; "<unknown time>" when
// there is no time or it cannot be written with a four-digit year.
std::string format_time(std::optional<TimePoint> time);

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view level_text(Level level);

// A text in double quotes, with backslash escapes for quotes, backslashes and control characters.
std::string debug_quoted(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

// A span's name, then its fields in braces when it has any: name{a=1 b="x"}.
std::string format_span(std::string_view name, std::span<const Field> fields);

LogLine format_record(const Record& record);

}  // namespace qv::log
