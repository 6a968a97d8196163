/*
 * Formats a log record as one line of text together with the byte ranges that a writer can style.
 * The parts follow in a fixed order: time, level, spans, target, message and fields. Names, spans,
 * targets, messages and display values only have their UTF-8 repaired, while other field values
 * are quoted and escaped.
 */
#include "core/log/format.h"

#include <unicode/utf8.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "base/text/utf8.h"

namespace qv::log {
namespace {

// `styles` may be null when the ranges are not wanted, as in format_span. The range covers the
// name without the equals sign, in byte offsets from the start of `out`.
void append_field(std::string& out, const Field& f, std::vector<StyledRange>* styles) {
  const std::size_t b = out.size();
  append_utf8_repaired(out, f.name);
  if (styles) styles->push_back({b, out.size(), Style::FieldName});
  out += '=';
  if (f.display)
    append_utf8_repaired(out, f.value);
  else
    append_debug_quoted(out, f.value);
}

}  // namespace

std::string format_time(std::optional<TimePoint> time) {
  constexpr std::string_view kUnknown = "<unknown time>";
  if (!time) return std::string(kUnknown);
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(time->time_since_epoch()).count();
  int64_t secs = us / 1000000;
  int64_t frac = us % 1000000;
  // Division rounds toward zero, so times before 1970 need a borrowed second. At -1 microsecond, 0
  // s and -1 become -1 s and 999999, which prints as 1969-12-31T23:59:59.999999Z.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return std::string(kUnknown);
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  // Keeps the year at four digits, so the time has a fixed width.
  if (year < 0 || year > 9999) return std::string(kUnknown);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%06" PRId64 "Z", year, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      // The leading space pads the name to five characters, so the text after it lines up.
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    // Moves `i` past one whole sequence and sets `c` negative if it is ill-formed. `start` keeps
    // the beginning so that the original bytes can be copied.
    U8_NEXT(p, i, n, c);
    switch (c) {
      case '"':
        out += "\\\"";
        // Continues the outer loop, which skips the general handling below the switch.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0) {
      // The UTF-8 bytes of U+FFFD, the replacement character.
      out += "\xEF\xBF\xBD";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // Other C0 and C1 controls and DEL would break the line or the terminal.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  out += '"';
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

std::string format_span(std::string_view name, std::span<const Field> fields) {
  std::string out = repair_utf8(name);
  // A span without fields is its bare name; with fields it looks like name{a=1 b="x"}.
  if (fields.empty()) return out;
  out += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ' ';
    append_field(out, fields[i], nullptr);
  }
  out += '}';
  return out;
}

LogLine format_record(const Record& r) {
  LogLine line;
  line.level = r.level;
  std::string& out = line.text;
  // The fixed parts need 38 bytes when the time is known: 27 for the time, 5 for the level and 6
  // for separators and the newline. The 4 added per field are its space, equals sign and two
  // quotes.
  std::size_t estimate = 48 + r.target.size() + r.message.size();
  for (const auto& s : r.spans) estimate += s.size() + 1;
  for (const auto& f : r.fields) estimate += f.name.size() + 2 * f.value.size() + 4;
  // One allocation, so that no unwiped copy of a secret is left behind by growth.
  out.reserve(estimate);

  // Notes the length before and after `append` runs, so a range covers exactly what that call
  // added. Separators are added outside it and stay unstyled.
  auto styled = [&](Style style, auto&& append) {
    const std::size_t b = out.size();
    append();
    line.styles.push_back({b, out.size(), style});
  };
  styled(Style::Time, [&] { out += format_time(r.time); });
  out += ' ';
  styled(Style::Level, [&] { out += level_text(r.level); });
  out += ' ';
  if (!r.spans.empty()) {
    // One range covers all spans with their colons, so spans a and b give "a:b:" as a single
    // styled piece.
    styled(Style::Spans, [&] {
      for (const auto& s : r.spans) {
        append_utf8_repaired(out, s);
        out += ':';
      }
    });
    out += ' ';
  }
  styled(Style::Target, [&] { append_utf8_repaired(out, r.target); });
  out += ": ";
  // The message gets no range of its own, so a gap between ranges means plain text.
  append_utf8_repaired(out, r.message);
  for (const Field& f : r.fields) {
    out += ' ';
    append_field(out, f, &line.styles);
  }
  out += '\n';
  return line;
}

}  // namespace qv::log
