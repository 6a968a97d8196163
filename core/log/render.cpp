/*
 * Turns a formatted line into output bytes in a fixed order: repair, redaction, colour. The style
 * ranges travel through redaction as tracked ranges, which come back moved to their new offsets or
 * marked as touched. Colour is then spliced in around the pieces that survived.
 */
#include "core/log/render.h"

#include <vector>

#include "base/secure/wipe.h"
#include "base/text/utf8.h"
#include "core/redact/redact_tracking.h"

namespace qv::log {

std::string_view colour_of(Style style, Level level) {
  switch (style) {
    case Style::Time:
      return "\x1b[2m";
    case Style::Spans:
      return "\x1b[1m";
    case Style::Target:
      return "\x1b[2m";
    case Style::FieldName:
      return "\x1b[3m";
    case Style::Level:
      break;
  }
  // Only the level piece gets here; its colour depends on how severe the record is.
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "\x1b[0m";
}

std::string render_line(const LogLine& line, bool colour) {
  std::string repaired;
  std::string_view text = line.text;
  bool styles_valid = colour;
  if (!is_valid_utf8(text)) {
    repaired = repair_utf8(text);
    text = repaired;
    styles_valid = false;  // offsets no longer fit; the text matters more than its colour
  }
  std::vector<TrackedRange> ranges;
  if (styles_valid) {
    ranges.reserve(line.styles.size());
    // `ranges[i]` must stay the counterpart of `line.styles[i]`, since the style is looked up by
    // the same index below.
    for (const StyledRange& s : line.styles) ranges.push_back({s.begin, s.end, true});
  }
  std::string redacted = redact_secrets_tracking(text, ranges);
  // `text` may be a view of `repaired`, so the wipe has to wait until redaction has returned its
  // own string.
  secure::wipe(repaired);
  if (!styles_valid) return redacted;

  std::string out;
  // A colour takes at most five bytes to start and four to end, so ten per range is enough.
  out.reserve(redacted.size() + ranges.size() * 10);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const TrackedRange& r = ranges[i];
    // A skipped piece is not lost: `copied` stays put, and the next append writes it uncoloured.
    if (!r.kept || r.begin == r.end) continue;
    out.append(redacted, copied, r.begin - copied);
    out += colour_of(line.styles[i].style, line.level);
    out.append(redacted, r.begin, r.end - r.begin);
    out += kColourReset;
    copied = r.end;
  }
  out.append(redacted, copied);
  return out;
}

}  // namespace qv::log
