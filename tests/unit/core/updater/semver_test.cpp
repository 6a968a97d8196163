/*
 * Checks how version strings are accepted, printed and ordered. Text goes through parse_semver,
 * and the result is printed back or compared with its neighbour. Ordering goes further than the
 * Semantic Versioning rules, which ignore build metadata, as here it decides between otherwise
 * equal versions.
 */
#include <gtest/gtest.h>

#include "core/updater/semver.h"

namespace qv::updater {
namespace {

TEST(Semver, ReadsValidVersionsAndPrintsThemCanonically) {
  // 18446744073709551615 is the largest unsigned 64-bit number. "0A" may begin with a zero because
  // it is not purely numeric.
  for (const char* text : {"1.4.0", "0.0.0", "1.5.0-beta.1", "1.4.0+2", "1.0.0-alpha-1.x.0+build.7-b",
                           "18446744073709551615.0.0", "1.0.0-0A.is.legal"}) {
    auto v = parse_semver(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_EQ(v->text(), text);
  }
}

TEST(Semver, RefusesWhatIsNotAVersion) {
  // The large number is one above the 64-bit limit and must be refused, not wrapped. "-01" fails
  // as a numeric identifier with a leading zero.
  for (const char* text : {"1.2", "v1.4.0", " 1.4.0", "1.4.0 ", "01.4.0", "1.04.0", "1.4.00", "1.4.0-", "1.4.0+",
                           "1.4.0-01", "1.4.0-a..b", "1.4.0+a_b", "1.4.0.1", "1..0", "", "a.b.c", "-1.0.0",
                           "18446744073709551616.0.0", "1.4.0-beta+", "+1.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  // Each is lower than the next.
  const char* ascending[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.0+1",          "1.0.0+2",       "1.0.0+10",         "1.0.0+a",
                             "1.0.1",            "1.2.0",         "1.10.0",           "2.0.0"};
  // Neighbours are compared, 15 pairs for 16 versions. Numbers compare by value, so beta.2 is
  // below beta.11 and 1.2.0 below 1.10.0.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_FALSE(*a == *b);
  }
  EXPECT_EQ(*parse_semver("1.4.0+2"), *parse_semver("1.4.0+2"));
  EXPECT_NE(*parse_semver("1.4.0"), *parse_semver("1.4.0+2"));
}

}  // namespace
}  // namespace qv::updater
