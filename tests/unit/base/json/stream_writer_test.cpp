/*
 * Drives StreamWriter through short chains of calls and compares the text it appends to a caller's
 * string. The table test gives a case a fresh string and writer, runs its lambda, checks the exact
 * bytes and then lets the strict reader parse them. The chains supply keys, values and closing
 * calls but no commas, which the writer has to place itself. The last test starts from a string
 * that already has content.
 */
#include "base/json/stream_writer.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/strict_reader.h"

namespace qv::json {
namespace {

enum class Colour : std::uint8_t { Red, Green };
// Serves as the naming callback that enumeration() takes next to the value.
std::string_view colour_name(Colour c) { return c == Colour::Red ? "Red" : "Green"; }

struct Case {
  const char* what;
  std::function<void(StreamWriter&)> write;
  std::string_view expected;
};

TEST(StreamWriter, WritesEachKindOfValueWithItsCommas) {
  const Case cases[] = {
      {"empty object", [](StreamWriter& w) { w.begin_object().end_object(); }, "{}"},
      {"empty array", [](StreamWriter& w) { w.begin_array().end_array(); }, "[]"},
      {"members in the order written",
       [](StreamWriter& w) { w.begin_object().member("b", 1).member("a", "x").member("c", true).end_object(); },
       R"({"b":1,"a":"x","c":true})"},
      {"array elements",
       [](StreamWriter& w) { w.begin_array().value(1).value("two").null().boolean(false).end_array(); },
       R"([1,"two",null,false])"},
      {"nesting",
       [](StreamWriter& w) {
         // Inside "a" the empty object comes first and needs no comma, while the empty array after
         // it does, giving [{},[]]. The writer must therefore remember, per open level, whether
         // something was written.
         w.begin_object().key("a").begin_array().begin_object().end_object().begin_array().end_array().end_array();
         // The outer object already holds "a", so the key "o" takes a comma even though a nested
         // array was closed in between.
         w.key("o").begin_object().member("x", 0).end_object().member("z", -1).end_object();
       },
       R"({"a":[{},[]],"o":{"x":0},"z":-1})"},
      {"integer limits",
       [](StreamWriter& w) {
         // These two limits need separate signed and unsigned handling: a trip through a double
         // would lose digits, and a signed type cannot hold the larger one.
         w.begin_array()
             .number(std::numeric_limits<std::int64_t>::min())
             .number(std::numeric_limits<std::uint64_t>::max())
             .number(std::uint32_t{7})
             .end_array();
       },
       "[-9223372036854775808,18446744073709551615,7]"},
      {"doubles as the dump writes them",
       [](StreamWriter& w) {
         // 1.0 keeps its ".0" so that it reads back as a float, and NaN, for which JSON has no
         // number, becomes null.
         w.begin_array().number(0.5).number(1.0).number(1e300).number(std::numeric_limits<double>::quiet_NaN());
         w.end_array();
       },
       "[0.5,1.0,1e+300,null]"},
      {"optionals",
       [](StreamWriter& w) {
         // An absent optional still writes its key, with null as the value, so the set of members
         // does not depend on the data.
         w.begin_object()
             .member("s", std::optional<std::string>("v"))
             .member("n", std::optional<std::string>())
             .member("i", std::optional<std::int64_t>(-3))
             .member("j", std::optional<std::uint64_t>())
             .member("b", std::optional<bool>(false))
             .end_object();
       },
       R"({"s":"v","n":null,"i":-3,"j":null,"b":false})"},
      {"enumerations by name",
       [](StreamWriter& w) {
         // The empty optional is written as null, as there is no Colour to hand to colour_name.
         w.begin_array()
             .enumeration(Colour::Green, colour_name)
             .enumeration(std::optional<Colour>(Colour::Red), colour_name)
             .enumeration(std::optional<Colour>(), colour_name)
             .end_array();
       },
       R"(["Green","Red",null])"},
      {"strings and keys escaped as append_json_string does",
       [](StreamWriter& w) { w.begin_object().member("k\"\n", "a\\b\x01\xff/").end_object(); },
       "{\"k\\\"\\n\":\"a\\\\b\\u0001\xef\xbf\xbd/\"}"},
      {"string arrays by name",
       [](StreamWriter& w) {
         const std::vector<std::string> none;
         const std::vector<std::string> two{"a", "b\""};
         // The member after the two arrays checks that closing an array, even an empty one, leaves
         // the object ready for its next comma.
         w.begin_object().string_array("none", none).string_array("two", two).member("after", 1).end_object();
       },
       R"({"none":[],"two":["a","b\""],"after":1})"},
      {"raw values take their comma",
       [](StreamWriter& w) { w.begin_object().key("a").raw(R"({"x":[1]})").key("b").raw("2").end_object(); },
       R"({"a":{"x":[1]},"b":2})"},
  };
  for (const Case& c : cases) {
    std::string out;
    StreamWriter w(out);
    c.write(w);
    // Compared while the writer is still alive, so the text must be in the string as soon as the
    // last call returns, without waiting for a destructor.
    EXPECT_EQ(out, c.expected) << c.what;
    EXPECT_TRUE(parse_strict(out, {.max_bytes = 1000}).has_value()) << c.what;
  }
}

TEST(StreamWriter, AppendsAfterWhatTheStringHolds) {
  std::string out = "[1,";
  // The writer puts no comma before its first value. Text already in the string, with the comma
  // and bracket around the new value, is the caller's business.
  StreamWriter(out).begin_object().member("a", 2).end_object();
  out += ']';
  EXPECT_EQ(out, R"([1,{"a":2}])");
}

}  // namespace
}  // namespace qv::json
