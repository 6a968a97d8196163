/*
 * Checks the JSON writer's exact output bytes, and reads one string back through the strict reader
 * to show that escaping loses nothing.
 */
#include "base/json/writer.h"

#include <gtest/gtest.h>

#include "base/json/strict_reader.h"

namespace qv::json {
namespace {

TEST(Writer, EscapesExactlyTheControlsQuoteAndBackslash) {
  std::string out;
  static constexpr char kText[] = "a\"b\\c/d\b\t\n\f\r\x01\x1f\x7f\xc3\xa9\0z";
  // The explicit size keeps the NUL inside the text and drops only the literal's own terminator.
  append_json_string(out, std::string_view(kText, sizeof kText - 1));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\\u0000z\"");
  // What we write, a strict reader reads back unchanged.
  std::string text = "x\x02y\xe2\x82\xac\"";
  out.clear();
  append_json_string(out, text);
  EXPECT_EQ(parse_strict(out, {.max_bytes = 100})->get<std::string>(), text);
}

TEST(Writer, AbsentIsNullAndDumpsNeverThrow) {
  OrderedValue o;
  o["b"] = nullable<OrderedValue>(std::optional<int>());
  o["a"] = nullable<OrderedValue>(std::optional<std::uint64_t>(0));
  EXPECT_EQ(dump(o), R"({"b":null,"a":0})");
  // A lone FF byte is not UTF-8; dump writes U+FFFD in its place instead of throwing.
  Value bad = std::string("\xff");
  EXPECT_EQ(dump(bad), "\"\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace qv::json
