// The work list of a cycle: what the walk left out, the path cap and what pruning keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sync/cycle/cycle_work_list.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"

namespace qv::sync::testing {
namespace {

using ::testing::ElementsAre;

class CycleWorkListTest : public CycleTest {
 protected:
  void SetUp() override {
    CycleTest::SetUp();
    // On both sides, so it shows that a path known twice is listed once.
    local_.entries.emplace("b.txt", LocalEntry{});
    local_.entries.emplace("held.txt", LocalEntry{});
    local_.held_back.insert("held.txt");
    // Names a directory: closed/x.txt from the listing and closed/deeper/y.txt from the baseline
    // must both drop out, at whatever depth.
    local_.unread.insert("closed");
    remote_.entries.emplace("a.txt", RemoteEntry{"p/a.txt", "\"e\"", 1});
    remote_.entries.emplace("b.txt", RemoteEntry{"p/b.txt", "\"e\"", 1});
    remote_.entries.emplace("closed/x.txt", RemoteEntry{"p/closed/x.txt", "\"e\"", 1});
    baseline_.record("closed/deeper/y.txt", BaselineEntry{});
    // Begins with the same letters as the unread directory but has no slash after them, so a plain
    // prefix comparison would wrongly drop it.
    baseline_.record("closedx.txt", BaselineEntry{});
    // Its first byte is 0xC3, above every ASCII byte, so it sorts last when bytes compare as
    // unsigned.
    baseline_.record("\xc3\xa9.txt", BaselineEntry{});
  }

  LocalScan local_;
  RemoteListing remote_;
  SyncBaseline baseline_{dir_.path() / "baseline.json", BaselineTarget{}, clock_.now()};
};

TEST_F(CycleWorkListTest, EveryKnownPathOnceInByteOrderLessWhatTheWalkLeftOut) {
  EXPECT_THAT(build_work_list(local_, remote_, baseline_), ElementsAre("a.txt", "b.txt", "closedx.txt", "\xc3\xa9.txt"));
}

TEST_F(CycleWorkListTest, TheCapCountsTheLargerSideAndAWalkStoppedAtItIsOver) {
  const std::vector<std::string> work = build_work_list(local_, remote_, baseline_);
  EXPECT_TRUE(check_path_cap(work, baseline_, local_));
  // The walk stopped early, so the true total is unknown. The error gives the cap plus one,
  // 200001, although the work list here has four paths.
  local_.over_cap = true;
  auto capped = check_path_cap(work, baseline_, local_);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), baseline_cap_error(200001));
  EXPECT_EQ(capped.error().message(),
            "This sync job covers 200001 files, more than the 200000 Quorvane can track. Narrow the folder or the "
            "prefix and the job will run again.");
}

TEST_F(CycleWorkListTest, PruningKeepsBackoffsOfListedPathsAndFindingsOfThisCyclesNameProblems) {
  local_.problems.push_back(NameProblem{"/f/bad\xef\xbf\xbd.txt", CoreError::internal("x")});
  remote_.problems.push_back(NameProblem{"B.txt", NameCollision{"b.txt"}});
  RetryTable retry(dir_.path() / "retry.json");
  // Just a.txt is in the work list. The held-back path and the one below the unread directory lose
  // their backoff like the vanished one, though they still exist.
  for (const char* path : {"a.txt", "held.txt", "closed/x.txt", "gone.txt"}) retry.set(path, RetryEntry{});
  // Cleared after the set-up, so that a true value at the end can come only from pruning.
  retry.changed = false;
  // A finding stays if its path is in the work list, as b.txt is, or if a name problem of this
  // cycle matches it. An error matches as Skipped and a collision as NameCollision; the last two
  // entries have neither and go.
  ReportedSet reported{{SyncLogKind::Skipped, "/f/bad\xef\xbf\xbd.txt"},
                       {SyncLogKind::NameCollision, "B.txt"},
                       {SyncLogKind::DeletedLocally, "b.txt"},
                       {SyncLogKind::Diverged, "gone.txt"},
                       {SyncLogKind::Skipped, "p/no-longer-listed?.txt"}};

  prune_to_work_list(build_work_list(local_, remote_, baseline_), local_, remote_, retry, reported);
  std::vector<std::string> kept;
  for (const auto& [path, entry] : retry.files()) kept.push_back(path);
  EXPECT_THAT(kept, ElementsAre("a.txt"));
  EXPECT_TRUE(retry.changed);
  EXPECT_EQ(reported, (ReportedSet{{SyncLogKind::Skipped, "/f/bad\xef\xbf\xbd.txt"},
                                   {SyncLogKind::NameCollision, "B.txt"},
                                   {SyncLogKind::DeletedLocally, "b.txt"}}));
}

}  // namespace
}  // namespace qv::sync::testing
