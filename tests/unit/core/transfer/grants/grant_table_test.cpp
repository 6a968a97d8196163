/*
 * Checks how the grant table issues ids, limits its size and answers lookups. Each test registers
 * a real path through the fixture, then resolves the returned id with the access it wants.
 * Registration can refuse a path; resolution gives back the stored entry only for a known id used
 * with the access it was granted for. An unknown id, an evicted id and a wrong access lead to the
 * same kind of error, and the log sets the last one apart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/unit/core/transfer/grants/grants_fixture.h"

namespace qv::transfer::testing {
namespace {

using GrantTableTest = GrantsTest;

TEST_F(GrantTableTest, IdsCarryARandomV4UuidAndTheCounterFromZero) {
  const fs::path file = write_file("a.txt", "abc");
  // The hex part has 12 + 1 + 3 + 1 + 15 = 32 digits without dashes. The 13th must be 4, the UUID
  // version, and the 17th one of 8, 9, a or b, the variant. The captured group is the counter.
  const std::regex form("grt-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}-([0-9]+)");
  std::set<std::string> uuids;
  for (int i = 0; i < 3; ++i) {
    auto entry = grant(file, GrantAccess::Read);
    ASSERT_TRUE(entry) << core_error_diagnostic(entry.error());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(entry->grant_id, match, form)) << entry->grant_id;
    EXPECT_EQ(match[1].str(), std::to_string(i));
    // Skips the four characters of "grt-" and takes the 32 hex digits, leaving out the counter,
    // which would make the ids differ anyway.
    uuids.insert(entry->grant_id.substr(4, 32));
  }
  EXPECT_EQ(uuids.size(), 3u);
}

// A file offered for writing and a missing path are both refused. The next grant still ends in
// "-0", so the counter advances only once a path is accepted.
TEST_F(GrantTableTest, ARefusedPathUsesNoCounterValue) {
  ASSERT_FALSE(grant(write_file("f", ""), GrantAccess::Write));
  ASSERT_FALSE(grant(dir_ / "missing", GrantAccess::Read));
  auto entry = grant(dir_, GrantAccess::Read);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->grant_id.ends_with("-0")) << entry->grant_id;
}

TEST_F(GrantTableTest, The4097thGrantEvictsTheFirst) {
  const fs::path file = write_file("a.txt", "abc");
  std::vector<std::string> ids;
  // The `<=` is deliberate: it makes one grant more than the table holds. Granting the same file
  // each time shows that repeats get entries of their own.
  for (std::size_t i = 0; i <= kMaxGrants; ++i) {
    auto entry = grant(file, GrantAccess::Read);
    ASSERT_TRUE(entry);
    ids.push_back(entry->grant_id);
  }
  EXPECT_EQ(table_->size(), kMaxGrants);
  auto first = resolve_grant(*table_, ids[0], GrantAccess::Read);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), outside_grant_error(ids[0]));
  // The second id still resolves, so the overflow cost exactly one entry, the oldest.
  EXPECT_TRUE(resolve_grant(*table_, ids[1], GrantAccess::Read));
  EXPECT_TRUE(resolve_grant(*table_, ids.back(), GrantAccess::Read));
}

// Resolving does not use up a grant: both lookups return an entry equal to the one registered.
TEST_F(GrantTableTest, ResolvingTwiceGivesTheSameEntry) {
  auto entry = grant(make_dir("d"), GrantAccess::Write);
  ASSERT_TRUE(entry);
  auto once = resolve_grant(*table_, entry->grant_id, GrantAccess::Write);
  auto twice = resolve_grant(*table_, entry->grant_id, GrantAccess::Write);
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(*once, *entry);
  EXPECT_EQ(*twice, *entry);
}

TEST_F(GrantTableTest, UnknownIdIsOutsideGrantWithoutALogLine) {
  ::testing::internal::CaptureStderr();
  auto result = resolve_grant(*table_, "grt-nope-1", GrantAccess::Read);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  const auto* rejected = result.error().get_if<errors::PathRejected>();
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->key, "grt-nope-1");
  EXPECT_EQ(rejected->reason, PathRejectedReason::OutsideGrant);
  EXPECT_EQ(rejected->message, "That location was not chosen by the user. Pick the file or folder again.");
  // The caller gets the error but the log stays silent, in contrast to a known id used with the
  // wrong access.
  EXPECT_EQ(err, "");
}

TEST_F(GrantTableTest, WrongAccessIsRefusedWithAWarnAndTheGrantStillServesItsOwnAccess) {
  auto entry = grant(make_dir("d"), GrantAccess::Read);
  ASSERT_TRUE(entry);
  ::testing::internal::CaptureStderr();
  auto as_destination = resolve_grant(*table_, entry->grant_id, GrantAccess::Write);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(as_destination);
  // The error equals the one for an unknown id, so the caller cannot tell the two apart; the ids
  // and accesses go to the log only.
  EXPECT_EQ(as_destination.error(), outside_grant_error(entry->grant_id));
  EXPECT_EQ(count_lines(err, "a grant was used in the wrong direction"), 1) << err;
  EXPECT_THAT(err, ::testing::HasSubstr("quorvane_core::transfer::grants"));
  EXPECT_THAT(err, ::testing::HasSubstr("grant_id=\"" + entry->grant_id + "\""));
  EXPECT_THAT(err, ::testing::HasSubstr("granted=Read"));
  EXPECT_THAT(err, ::testing::HasSubstr("requested=Write"));
  EXPECT_TRUE(resolve_grant(*table_, entry->grant_id, GrantAccess::Read));
}

}  // namespace
}  // namespace qv::transfer::testing
