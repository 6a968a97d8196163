/*
 * Checks how parsed JSON values become C++ values, and what is reported when they do not fit.
 * Texts go through parse first; single values are then handed to decode, and whole records to
 * ObjectReader by way of decode_request, which calls decode_endpoint for the nested object.
 * Failures come back as a ReadError, whose path grows with the nesting and whose describe() joins
 * path and message.
 */
#include "base/json/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/strict_reader.h"

namespace qv::json {
namespace {

// Dereferences the result unchecked, so the text passed in must be valid JSON of at most 65536
// bytes. Failures under test have to come from decoding, not from parsing.
Value parse(std::string_view text) { return *parse_strict(text, {.max_bytes = 1 << 16}); }

// One JSON text decoded as each integer kind: whether it is accepted.
template <class T>
bool accepts(std::string_view text) {
  return decode<T>(parse(text), "n").has_value();
}

TEST(Decode, IntegerKindsAndRanges) {
  EXPECT_TRUE(accepts<std::uint64_t>("18446744073709551615"));
  EXPECT_FALSE(accepts<std::uint64_t>("18446744073709551616"));  // arrives as a float
  EXPECT_FALSE(accepts<std::uint64_t>("-1"));
  // The number's kind decides, not its value: 1.0 and 1e3 are whole numbers, but the parser stores
  // them as floats, so they are refused.
  EXPECT_FALSE(accepts<std::uint64_t>("1.0"));
  EXPECT_FALSE(accepts<std::uint64_t>("1e3"));
  EXPECT_FALSE(accepts<std::uint64_t>("\"1\""));
  EXPECT_TRUE(accepts<std::uint64_t>("0"));

  EXPECT_TRUE(accepts<std::int64_t>("-9223372036854775808"));
  EXPECT_TRUE(accepts<std::int64_t>("9223372036854775807"));
  EXPECT_FALSE(accepts<std::int64_t>("9223372036854775808"));

  EXPECT_TRUE(accepts<std::uint8_t>("255"));
  EXPECT_FALSE(accepts<std::uint8_t>("256"));
  EXPECT_TRUE(accepts<std::int8_t>("-128"));
  EXPECT_FALSE(accepts<std::int8_t>("-129"));
  EXPECT_FALSE(accepts<std::int8_t>("128"));
  EXPECT_TRUE(accepts<std::uint32_t>("4294967295"));
  EXPECT_FALSE(accepts<std::uint32_t>("4294967296"));
  EXPECT_FALSE(accepts<std::int32_t>("-2147483649"));
  EXPECT_FALSE(accepts<std::uint16_t>("true"));

  EXPECT_EQ(*decode<std::int16_t>(parse("-300"), "n"), -300);
  // A negative number for an unsigned type is refused rather than wrapped to 255, and the message
  // spells out the range of the target type.
  auto err = decode<std::uint8_t>(parse("-1"), "a.b");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().describe(), "a.b: expected an integer from 0 to 255");
  EXPECT_EQ(decode<std::int32_t>(parse("null"), "x").error().message, "expected an integer");
}

TEST(Decode, NumbersTextsAndBooleans) {
  EXPECT_EQ(*decode<double>(parse("3"), "n"), 3.0);
  EXPECT_EQ(*decode<double>(parse("-2"), "n"), -2.0);
  EXPECT_EQ(*decode<float>(parse("0.25"), "n"), 0.25f);
  // 1e40 fits a double but is beyond the largest float, about 3.4e38. The narrowing gives infinity
  // and not a failure, so a caller that needs a finite value must check for it.
  EXPECT_TRUE(std::isinf(*decode<float>(parse("1e40"), "n")));
  EXPECT_FALSE(decode<double>(parse("\"0.5\""), "n").has_value());
  EXPECT_FALSE(decode<bool>(parse("0"), "n").has_value());
  EXPECT_FALSE(decode<std::string>(parse("null"), "n").has_value());
  // The raw string keeps the backslash, so the JSON parser sees the escape and turns it into the
  // two UTF-8 bytes of U+00E9.
  EXPECT_EQ(*decode<std::string>(parse(R"("\u00e9")"), "n"), "\xc3\xa9");
}

struct Endpoint {
  std::string url;
  std::optional<bool> force_path_style;
};

// The path given by the outer reader becomes the prefix of errors in here, which is how a missing
// url is reported as "endpoint.url: is required".
std::expected<Endpoint, ReadError> decode_endpoint(const Value& v, const std::string& path) {
  Endpoint out;
  ObjectReader r(v, path);
  r.required("url", out.url).optional("forcePathStyle", out.force_path_style);
  // The chained calls return the reader, not a result, so a failure surfaces only through finish.
  // It must be checked before out is used, as out may be partly filled. Unknown members are
  // refused here whatever the outer record allows.
  if (auto done = r.finish(UnknownMembers::Refuse); !done) return std::unexpected(done.error());
  return out;
}

struct Request {
  std::string name;
  std::uint32_t count = 0;
  std::optional<Endpoint> endpoint;
  std::vector<std::string> keys;
};

// No path is given to the reader, so this is the root and its members are named without a prefix.
std::expected<Request, ReadError> decode_request(const Value& v, UnknownMembers unknown) {
  Request out;
  ObjectReader r(v);
  // The order of these calls decides which failure is reported when several members are wrong:
  // with "name":1 and "count":-1 the error is about name.
  r.required("name", out.name)
      .required("count", out.count)
      .optional("endpoint", out.endpoint, decode_endpoint)
      .required("keys", out.keys, [](const Value& e, const std::string& p) { return decode_list<std::string>(e, p); });
  if (auto done = r.finish(unknown); !done) return std::unexpected(done.error());
  return out;
}

TEST(ObjectReader, DecodesARecord) {
  // The extra member x is let through because the caller asked for Ignore, and the absent
  // forcePathStyle leaves its optional empty.
  auto r = decode_request(parse(R"({"name":"n","count":3,"endpoint":{"url":"u"},"keys":["a","b"],"x":1})"),
                          UnknownMembers::Ignore);
  ASSERT_TRUE(r.has_value()) << r.error().describe();
  EXPECT_EQ(r->count, 3u);
  ASSERT_TRUE(r->endpoint.has_value());
  EXPECT_EQ(r->endpoint->url, "u");
  EXPECT_FALSE(r->endpoint->force_path_style.has_value());
  EXPECT_EQ(r->keys, (std::vector<std::string>{"a", "b"}));

  // An optional member that is null reads like an absent one, while a count of 0 and an empty keys
  // array are ordinary values.
  auto null_endpoint = decode_request(parse(R"({"name":"n","count":0,"endpoint":null,"keys":[]})"),
                                      UnknownMembers::Refuse);
  ASSERT_TRUE(null_endpoint.has_value());
  EXPECT_FALSE(null_endpoint->endpoint.has_value());
}

// Paths use a dot for members and an index for elements, so the second entry of keys is "keys[1]".
// The root has no path, and its message stands alone.
TEST(ObjectReader, ReportsTheFirstFailureByPath) {
  struct Case {
    const char* text;
    UnknownMembers unknown;
    const char* expected;
  };
  const Case cases[] = {
      {R"([])", UnknownMembers::Ignore, "expected an object"},
      {R"({"count":1,"keys":[]})", UnknownMembers::Ignore, "name: is required"},
      {R"({"name":1,"count":-1,"keys":[]})", UnknownMembers::Ignore, "name: expected a string"},
      {R"({"name":"n","count":-1,"keys":[]})", UnknownMembers::Ignore,
       "count: expected an integer from 0 to 4294967295"},
      {R"({"name":"n","count":1,"keys":["a",2]})", UnknownMembers::Ignore, "keys[1]: expected a string"},
      {R"({"name":"n","count":1,"keys":{}})", UnknownMembers::Ignore, "keys: expected an array"},
      {R"({"name":"n","count":1,"endpoint":{"url":"u","extra":1},"keys":[]})", UnknownMembers::Ignore,
       "endpoint.extra: is not a known member"},
      {R"({"name":"n","count":1,"endpoint":{},"keys":[]})", UnknownMembers::Ignore, "endpoint.url: is required"},
      {R"({"name":"n","count":1,"keys":[],"zzz":0})", UnknownMembers::Refuse, "zzz: is not a known member"},
  };
  for (const Case& c : cases) {
    auto r = decode_request(parse(c.text), c.unknown);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().describe(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace qv::json
