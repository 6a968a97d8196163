/*
 * Checks which texts parse_strict accepts, what it reads from them and what its errors say. Most
 * tests feed it a table of texts: repeated members, malformed or trailing bytes, sizes and depths
 * at their limits, and numbers too large for a double. ParseOptions sets the byte limit and can
 * relax the handling of duplicates and huge numbers. parse_noting_repeats is tested beside it: it
 * accepts repeated members, keeps the last and returns a list of them with the value.
 */
#include "base/json/strict_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::json {
namespace {

// Sets just the byte limit, 1048576; the defaults for the rest refuse both duplicate members and
// huge numbers.
constexpr ParseOptions kRefuse{.max_bytes = 1 << 20};

// The path leads to the repeated member itself, through objects and array indexes. In the last
// case z occurs in two different objects, which is fine, so the error is about the second a at the
// top.
TEST(StrictReader, RefusesDuplicateMembersAndNamesWhere) {
  struct Case {
    const char* text;
    const char* path;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "a"},
      {R"({"a":{"b":true,"c":0,"b":false}})", "a.b"},
      {R"({"list":[{"x":1},{"x":1,"y":2,"x":3}]})", "list[1].x"},
      {R"([[{"k":null,"k":null}]])", "[0][0].k"},
      {R"({"a":{"z":1},"b":{"z":1},"a":{}})", "a"},
  };
  for (const Case& c : cases) {
    auto v = parse_strict(c.text, kRefuse);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().path, c.path) << c.text;
    EXPECT_EQ(v.error().message, "member appears more than once");
  }
}

TEST(StrictReader, SameNameInDifferentObjectsIsFine) {
  auto v = parse_strict(R"({"a":{"n":1},"b":{"n":2},"c":[{"n":3},{"n":4}]})", kRefuse);
  ASSERT_TRUE(v.has_value()) << v.error().describe();
  EXPECT_EQ((*v)["c"][1]["n"], 4);
  EXPECT_EQ((*v)["b"]["n"], 2);
}

TEST(StrictReader, KeepLastPolicyBehavesLikePlainJson) {
  // The later a replaces the earlier value whole, with no merging. Its place in the text does not
  // matter to the comparison, because Value compares members by name.
  auto v = parse_strict(R"({"a":1,"b":{"c":[1]},"a":{"d":2}})",
                        {.max_bytes = 100, .duplicates = DuplicateMembers::KeepLast});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, Value::parse(R"({"a":{"d":2},"b":{"c":[1]}})"));
}

TEST(StrictReader, SizeCapIsInclusive) {
  const std::string text = R"({"k":"xxxx"})";  // 12 bytes
  EXPECT_TRUE(parse_strict(text, {.max_bytes = text.size()}).has_value());
  auto over = parse_strict(text, {.max_bytes = text.size() - 1});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().describe(), "document is 12 bytes, more than the limit of 11");
}

TEST(StrictReader, RefusesMalformedText) {
  for (const char* text : {"", "{", R"({"a":1,})", "[1 2]", "{} {}", "nul", "\"\xff\"", "01"}) {
    auto v = parse_strict(text, kRefuse);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_TRUE(v.error().message.starts_with("malformed JSON")) << v.error().message;
  }
  // The failure comes after the comma that follows element 0, so the path names the element that
  // was due, b[1].
  auto v = parse_strict(R"({"a":{"b":[1,}})", kRefuse);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().path, "a.b[1]");
}

// 18446744073709551615 is the largest 64-bit unsigned integer and stays exact; one more no longer
// fits and turns into a float. 1.0 stays a float even though its value is whole.
TEST(StrictReader, KeepsNumberKinds) {
  auto v = parse_strict(R"([0,-1,18446744073709551615,18446744073709551616,1.0,-0])", kRefuse);
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
  EXPECT_EQ((*v)[2].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE((*v)[3].is_number_float());
  EXPECT_TRUE((*v)[4].is_number_float());
}

// Puts depth opening characters before inner and as many closing ones after it, so nested(2, '[',
// ']') is "[[]]".
std::string nested(std::size_t depth, char open, char close, std::string_view inner = "") {
  std::string text(depth, open);
  text += inner;
  text.append(depth, close);
  return text;
}

TEST(StrictReader, NestingIsBoundedAtTheLimit) {
  struct Case {
    std::string text;
    bool accepted;
  };
  std::string objects;
  // Every round opens one more object, and the number inside adds no level, so the text is exactly
  // at the limit. Wrapping it in {"b":...} goes one over.
  for (std::size_t i = 0; i < kMaxNestingDepth; ++i) objects += R"({"a":)";
  objects += "1";
  objects.append(kMaxNestingDepth, '}');
  const Case cases[] = {
      {nested(kMaxNestingDepth, '[', ']'), true},
      {nested(kMaxNestingDepth + 1, '[', ']'), false},
      {objects, true},
      {R"({"b":)" + objects + "}", false},
      {R"({"id":)" + nested(100000, '[', ']') + R"(,"cmd":"app_info"})", false},
      {R"({"id":1,"cmd":"app_info","request":)" + nested(100000, '[', ']') + "}", false},
  };
  for (const Case& c : cases) {
    // The byte limit equals the text's own size, so a refusal here can only come from the depth.
    // The cases with 100000 levels also show that such input gives an error and does not exhaust
    // the stack.
    auto v = parse_strict(c.text, {.max_bytes = c.text.size()});
    EXPECT_EQ(v.has_value(), c.accepted) << c.text.substr(0, 40);
    // The second condition keeps error() from being called on a result that was wrongly accepted.
    if (!c.accepted && !v) {
      EXPECT_EQ(v.error().message, "nested more than 512 levels deep");
    }
  }
}

TEST(StrictReader, ReadsTheWholeLengthAndRefusesTrailingBytes) {
  using namespace std::string_literals;
  // The s suffix keeps NUL bytes inside the strings, where a const char* would end at the first
  // one. A reader that stopped at the NUL would accept {"a":1} and miss the bytes behind it.
  for (const std::string& text : std::initializer_list<std::string> {R"({"id":2,"cmd":"app_info"})"s + '\0' + R"({"id":3,"cmd":"app_info"})",
                                 R"({"a":1})"s + '\0' + "\xff", "\0"s, " \0 {}"s, "[1]\0"s,
                                 R"({"a":"x)"s + '\0' + R"("})", "{} {}"s, "{}x"s}) {
    auto v = parse_strict(text, kRefuse);
    EXPECT_FALSE(v.has_value()) << text;
    if (!v) {
      EXPECT_TRUE(v.error().message.starts_with("malformed JSON")) << v.error().message;
    }
  }
  // White space around the document is allowed, and so is an escaped NUL inside a string, unlike
  // the raw byte in the cases above.
  EXPECT_TRUE(parse_strict(" \t\r\n{\"a\":\"\\u0000\"} \n", kRefuse).has_value());
}

TEST(StrictReader, NotingRepeatsKeepsTheLastAndNamesTheFirstRepeat) {
  auto v = parse_noting_repeats(R"({"a":1,"r":{"x":[{"k":1,"k":2}],"y":0,"y":1},"a":3})", 1 << 20);
  ASSERT_TRUE(v.has_value()) << v.error().describe();
  EXPECT_EQ(v->value, Value::parse(R"({"a":3,"r":{"x":[{"k":2}],"y":1}})"));
  ASSERT_TRUE(v->repeated.has_value());
  EXPECT_EQ(v->repeated->describe(), "r.x[0].k: member appears more than once");
  // An entry holds the path of the enclosing object and the member's name, in the order the
  // repeats are met. The root's path is empty, and the root's a comes last because its second copy
  // is at the end of the text.
  EXPECT_EQ(v->repeated_members, (std::vector<RepeatedMember>{{"r.x[0]", "k"}, {"r", "y"}, {"", "a"}}));

  auto clean = parse_noting_repeats(R"({"a":{"a":1}})", 1 << 20);
  ASSERT_TRUE(clean.has_value());
  EXPECT_FALSE(clean->repeated.has_value());
  EXPECT_TRUE(clean->repeated_members.empty());
  // Tolerating repeats does not lift the depth limit.
  EXPECT_FALSE(parse_noting_repeats(std::string(kMaxNestingDepth + 1, '[') + std::string(kMaxNestingDepth + 1, ']'),
                                    1 << 20)
                   .has_value());
}

// A number beyond a double: refused by default; read as {} where asked, in place, so the rest of
// the document stays as it was. Strings that look like numbers are left alone.
TEST(StrictReader, HugeNumbersAreRefusedOrReadAsAnEmptyObject) {
  const ParseOptions lenient{.max_bytes = 1 << 20, .huge_numbers = HugeNumbers::AsEmptyObject};
  struct Case {
    std::string text;
    std::string read;  // the lenient read, dumped; "" when even that fails
  };
  const std::vector<Case> cases = {
      {R"({"a":1e999,"b":2})", R"({"a":{},"b":2})"},
      {R"({"a":[-1E+400,0.5,"1e999"],"b":1e-999})", R"({"a":[{},0.5,"1e999"],"b":0.0})"},
      {"{\"a\":1" + std::string(400, '0') + "}", R"({"a":{}})"},
      {R"({"s":"\"1e999","n":1e999})", R"({"n":{},"s":"\"1e999"})"},
      {R"({"a":1e999,"a":2})", ""},
      {R"({"a":1e999)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_FALSE(parse_strict(c.text, kRefuse));
    auto read = parse_strict(c.text, lenient);
    // An empty read marks the cases that stay refused: replacing the number with {} excuses
    // neither a duplicate member nor broken syntax.
    if (c.read.empty()) {
      EXPECT_FALSE(read);
    } else {
      ASSERT_TRUE(read) << read.error().describe();
      EXPECT_EQ(read->dump(), c.read);
    }
    auto noted = parse_noting_repeats(c.text, 1 << 20, HugeNumbers::AsEmptyObject);
    // The search for "a":2 picks out the duplicate case. parse_strict refuses it even when
    // lenient, but parse_noting_repeats accepts repeats, so success is expected there and failure
    // remains for the broken text.
    EXPECT_EQ(noted.has_value(), !c.read.empty() || c.text.find("\"a\":2") != std::string::npos);
  }
}

}  // namespace
}  // namespace qv::json
