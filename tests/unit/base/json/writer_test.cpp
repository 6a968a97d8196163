#include "base/json/writer.h"

#include <gtest/gtest.h>

#include "base/json/strict_reader.h"

namespace qv::json {
namespace {

TEST(Writer, EscapesExactlyTheControlsQuoteAndBackslash) {
  std::string out;
  static constexpr char kText[] = "a\"b\\c/d\b\t\n\f\r\x01\x1f\x7f\xc3\xa9\0z";
  append_json_string(out, std::string_view(kText, sizeof kText - 1));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\\u0000z\"");
  EXPECT_EQ(json_string_size(std::string_view(kText, sizeof kText - 1)), out.size());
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
  Value bad = std::string("\xff");
  EXPECT_EQ(dump(bad), "\"\xef\xbf\xbd\"");
}

TEST(Writer, InvalidUtf8BecomesReplacementCharactersAsInTheDump) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string text;
    std::string written;  // between the quotation marks
  };
  const Case cases[] = {
      {"a\xff" "b", "a" + r + "b"},
      {"\xc3", r},                           // cut short at the end
      {"\xe2\x82", r},                       // one replacement for the longest valid prefix
      {"\xe2\x82" "A", r + "A"},            // the byte that broke it is read again
      {"\xc0\x80", r + r},                   // overlong lead
      {"\xe0\x80\x80", r + r + r},           // overlong three-byte form
      {"\xed\xa0\x80", r + r + r},           // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
      {"\xf0\x9f\x98", r},
      {"\x80\xbf", r + r},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xf8\x88\x80\x80\x80", r + r + r + r + r},
      {"\xe2\x82\n", r + "\\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, "\"" + c.written + "\"") << c.text;
    EXPECT_EQ(out, dump(Value(c.text))) << c.text;
    EXPECT_EQ(json_string_size(c.text), out.size()) << c.text;
    EXPECT_TRUE(parse_strict(out, {.max_bytes = 100}).has_value()) << c.text;
  }
}

}  // namespace
}  // namespace qv::json
