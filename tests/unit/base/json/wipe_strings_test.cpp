#include "base/json/wipe_strings.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::json {
namespace {

TEST(WipeStrings, EveryStringIsZeroedInPlaceAndEmptied) {
  Value v = Value::parse(R"({"a":"short","b":[{"c":"a secret that is longer than the short buffer"}],"n":1})");
  const std::string& longest = v["b"][0]["c"].get_ref<const std::string&>();
  const char* buffer = longest.data();
  const std::size_t length = longest.size();
  wipe_strings(v);
  EXPECT_EQ(v, Value::parse(R"({"a":"","b":[{"c":""}],"n":1})"));
  // The buffer is still the string's own (clear keeps it), so what it held can be looked at.
  EXPECT_EQ(v["b"][0]["c"].get_ref<const std::string&>().data(), buffer);
  EXPECT_EQ(std::string(buffer, length), std::string(length, '\0'));
}

TEST(WipeStrings, DeepNestingNeedsNoRecursion) {
  Value v = "x";
  for (int i = 0; i < 100000; ++i) {
    Value outer = Value::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  wipe_strings(v);
  const Value* inner = &v;
  while (inner->is_array()) inner = &(*inner)[0];
  EXPECT_EQ(*inner, "");
  // nlohmann's own destructor is iterative too, so dropping the value is safe.
}

}  // namespace
}  // namespace qv::json
