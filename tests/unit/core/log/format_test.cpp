#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/log/format.h"
#include "core/log/render.h"

namespace qv::log {
namespace {

using namespace std::chrono;

// 2026-01-31T08:05:09.000412Z
const TimePoint kTime = TimePoint(sys_days(year(2026) / 1 / 31) + 8h + 5min + 9s + 412us);

TEST(FormatTime, Rfc3339WithMicroseconds) {
  EXPECT_EQ(format_time(kTime), "2026-01-31T08:05:09.000412Z");
  EXPECT_EQ(format_time(TimePoint{}), "1970-01-01T00:00:00.000000Z");
  EXPECT_EQ(format_time(TimePoint{} - 1us), "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(format_time(std::nullopt), "<unknown time>");
}

TEST(FormatRecord, ExactLine) {
  const std::array fields = {field("bucket", "my-bucket"), field("attempt", 3), field("ok", true),
                             display("err", "The request timed out.")};
  Record r;
  r.time = kTime;
  r.level = Level::Warn;
  r.target = "quorvane_core::transfer::queue";
  r.message = "a transfer failed";
  r.fields = fields;
  EXPECT_EQ(render_line(format_record(r), false),
            "2026-01-31T08:05:09.000412Z  WARN quorvane_core::transfer::queue: a transfer failed "
            "bucket=\"my-bucket\" attempt=3 ok=true err=The request timed out.\n");
}

TEST(FormatRecord, LevelsAreRightAlignedInFive) {
  Record r;
  r.target = "t";
  r.message = "m";
  for (auto [level, text] : {std::pair{Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"},
                             {Level::Info, " INFO"}, {Level::Warn, " WARN"}, {Level::Error, "ERROR"}}) {
    r.level = level;
    EXPECT_EQ(format_record(r).text, std::string("<unknown time> ") + text + " t: m\n");
  }
}

TEST(FormatRecord, Spans) {
  const std::array span_fields = {field("job", "j-1"), field("n", 2)};
  const std::array spans = {format_span("sync", span_fields), format_span("cycle", {})};
  Record r;
  r.time = kTime;
  r.level = Level::Info;
  r.spans = spans;
  r.target = "quorvane_core::sync::engine";
  r.message = "scan done";
  EXPECT_EQ(format_record(r).text,
            "2026-01-31T08:05:09.000412Z  INFO sync{job=\"j-1\" n=2}:cycle: "
            "quorvane_core::sync::engine: scan done\n");
}

TEST(FormatRecord, DebugFormEscapesAndRepairs) {
  EXPECT_EQ(debug_quoted("plain"), "\"plain\"");
  EXPECT_EQ(debug_quoted("a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")");
  EXPECT_EQ(debug_quoted(std::string("nul\0x", 5)), R"("nul\0x")");
  EXPECT_EQ(debug_quoted("\x1b[31m\x7f\u0085"), R"("\u{1b}[31m\u{7f}\u{85}")");
  EXPECT_EQ(debug_quoted("caf\u00e9 'q'"), "\"caf\u00e9 'q'\"");
  EXPECT_EQ(debug_quoted("bad\xff"), "\"bad\uFFFD\"");
  // Display text and messages are written unchanged, invalid UTF-8 repaired.
  const std::array fields = {display("path", "/tmp/a\xc3")};
  Record r;
  r.target = "t";
  r.message = "m\xff";
  r.fields = fields;
  EXPECT_EQ(format_record(r).text, "<unknown time>  INFO t: m\uFFFD path=/tmp/a\uFFFD\n");
}

TEST(RenderLine, ColourSetsOffPiecesAndKeepsTheText) {
  const std::array fields = {field("bucket", "b"), field("n", 1)};
  Record r;
  r.time = kTime;
  r.level = Level::Error;
  r.target = "quorvane_lib::tray";
  r.message = "menu failed";
  r.fields = fields;
  EXPECT_EQ(render_line(format_record(r), true),
            "\x1b[2m2026-01-31T08:05:09.000412Z\x1b[0m \x1b[31mERROR\x1b[0m "
            "\x1b[2mquorvane_lib::tray\x1b[0m: menu failed \x1b[3mbucket\x1b[0m=\"b\" "
            "\x1b[3mn\x1b[0m=1\n");
}

TEST(RenderLine, ColourNeverDefeatsRedaction) {
  const std::array fields = {field("password", "hunter2hunter2"),
                             display("url", "https://h/k?X-Amz-Signature=abcdef&x=1"),
                             field("AKIAIOSFODNN7EXAMPLE", 1)};
  Record r;
  r.time = kTime;
  r.level = Level::Info;
  r.target = "quorvane_core::service";
  r.message = "signed in with key AKIAIOSFODNN7EXAMPLE";
  r.fields = fields;
  const LogLine line = format_record(r);
  const std::string plain = render_line(line, false);
  const std::string coloured = render_line(line, true);
  for (const std::string& out : {plain, coloured}) {
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    EXPECT_EQ(out.find("abcdef"), std::string::npos) << out;
    EXPECT_EQ(out.find("AKIA"), std::string::npos) << out;
  }
  EXPECT_EQ(plain,
            "2026-01-31T08:05:09.000412Z  INFO quorvane_core::service: signed in with key "
            "<redacted> password=\"<redacted>\" url=https://h/k?X-Amz-Signature=<redacted>&x=1 "
            "<redacted>=1\n");
  // The field name that a replacement touched loses its colour; the others keep theirs.
  EXPECT_NE(coloured.find("\x1b[3mpassword\x1b[0m=\"<redacted>\""), std::string::npos) << coloured;
  EXPECT_NE(coloured.find(" <redacted>=1\n"), std::string::npos) << coloured;
  // Without the escapes the coloured line is the plain one.
  std::string stripped;
  for (std::size_t i = 0; i < coloured.size(); ++i) {
    if (coloured[i] == '\x1b') {
      i = coloured.find('m', i);
      continue;
    }
    stripped += coloured[i];
  }
  EXPECT_EQ(stripped, plain);
}

}  // namespace
}  // namespace qv::log
