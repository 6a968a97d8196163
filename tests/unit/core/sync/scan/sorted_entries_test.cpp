/*
 * Checks that SortedEntries holds string paths in byte order with one entry per path, whichever
 * way it is filled. Building from an unsorted list lets the last entry of a repeated path win,
 * while emplace leaves the first one in place, so the two routes settle duplicates in opposite
 * ways.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/scan/sorted_entries.h"

namespace qv::sync::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

using Entries = SortedEntries<int>;

TEST(SortedEntries, AnyOrderComesOutInByteOrderAndARepeatedPathKeepsItsLastEntry) {
  struct Case {
    std::string name;
    std::vector<Entries::value_type> given;
    std::vector<Entries::value_type> kept;
  };
  // Byte order puts 'B' (0x42) before 'a' (0x61), "a.b" before "a/b" because '.' is 0x2e and '/'
  // is 0x2f, and the byte 0xc3 after the ASCII letters, which needs bytes compared as unsigned.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"sorted", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}},
      {"reversed", {{"c", 3}, {"b", 2}, {"a", 1}}, {{"a", 1}, {"b", 2}, {"c", 3}}},
      {"bytes, not letters", {{"\xc3\xa9", 1}, {"b", 2}, {"B", 3}, {"a/b", 4}, {"a.b", 5}},
       {{"B", 3}, {"a.b", 5}, {"a/b", 4}, {"b", 2}, {"\xc3\xa9", 1}}},
      {"repeats apart", {{"x", 1}, {"a", 2}, {"x", 3}, {"a", 4}, {"x", 5}}, {{"a", 4}, {"x", 5}}},
      {"repeats together", {{"x", 1}, {"x", 2}, {"y", 3}}, {{"x", 2}, {"y", 3}}},
  };
  for (const Case& c : cases) {
    const Entries entries = Entries::from_unsorted(c.given);
    EXPECT_EQ(std::vector<Entries::value_type>(entries.begin(), entries.end()), c.kept) << c.name;
    for (const auto& [path, value] : c.kept) {
      ASSERT_TRUE(entries.contains(path)) << c.name << " " << path;
      EXPECT_EQ(entries.at(path), value) << c.name << " " << path;
    }
    EXPECT_EQ(entries.find("absent"), entries.end()) << c.name;
  }
}

TEST(SortedEntries, EmplaceKeepsTheOrderAndAnEntryAlreadyThere) {
  Entries entries;
  EXPECT_TRUE(entries.emplace("m", 1).second);
  EXPECT_TRUE(entries.emplace("a", 2).second);
  EXPECT_TRUE(entries.emplace("z", 3).second);
  // The returned iterator points at the "m" entry placed earlier, and the offered 4 is dropped.
  const auto [at, placed] = entries.emplace("m", 4);
  EXPECT_FALSE(placed);
  EXPECT_EQ(at->second, 1);
  EXPECT_THAT(entries, ElementsAre(Pair("a", 2), Pair("m", 1), Pair("z", 3)));
  EXPECT_THROW((void)entries.at("b"), std::out_of_range);
}

}  // namespace
}  // namespace qv::sync::testing
