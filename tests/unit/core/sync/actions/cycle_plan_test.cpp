/*
 * Checks how a sync cycle decides what to do with one path, given what is known of the local file,
 * the bucket object and the recorded baseline. A fixture builds those facts, plan_path turns them
 * into one variant of PathPlan, and a helper shortens the result to a word that tables can
 * compare. The pure tests hand in the file's content as if it had been read, and
 * plan_reads_content tells whether planning would have needed it. The last test runs the reading
 * version on a real file, so its facts and the disk can be made to disagree on purpose.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/async/runtime.h"
#include "core/sync/actions/cycle_plan.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"

namespace qv::sync::testing {
namespace {

// Both states are relative to the baseline. Without one there is nothing to be unchanged against,
// so there Unchanged only means that the entry still carries the values the baseline would have
// had.
enum class Local { Absent, Unchanged, Changed };
enum class Remote { Absent, Unchanged, Changed };

// One path's three facts, built for the states asked for.
struct PlanFixture {
  // Size 5 and time 100 agree with the baseline below, and the object's ETag and size do too, so a
  // fixture built as Unchanged on both sides plans nothing until a test moves a value.
  LocalEntry local{"/sync/docs/a.txt", transfer::SourceSnapshot{100, 7, 5, 1}};
  RemoteEntry remote{"team/docs/a.txt", "\"E\"", 5};
  BaselineEntry baseline{.local_size = 5, .local_mtime_nanos = 100, .local_hash = "H", .remote_etag = "\"E\"",
                         .remote_size = 5, .synced_at = 1, .extra = {{"later", 1}}};
  LocalContent read{"X", "md5"};
  // A copy of read taken at construction. A test that edits read afterwards must assign content
  // again, or planning still sees the hash "X".
  std::expected<LocalContent, CoreError> content{read};
  PathFacts facts;

  // The facts point at this object's own members. Edits made to local, remote or baseline after
  // construction therefore reach the next plan, while a copy of the fixture would still point into
  // the original.
  PlanFixture(bool has_baseline, Local l, Remote r) {
    if (l == Local::Changed) local.seen.size = 6;
    if (r == Remote::Changed) remote.etag = "\"F\"";
    facts.local = l == Local::Absent ? nullptr : &local;
    facts.remote = r == Remote::Absent ? nullptr : &remote;
    facts.baseline = has_baseline ? &baseline : nullptr;
  }
  // Content is passed whether or not planning needs it, so these tests also show when it is
  // ignored.
  PathPlan plan(SyncDirection direction, std::string_view prefix = "team/") const {
    return plan_path("docs/a.txt", prefix, direction, facts, &content);
  }
};

// "Up1", "Down0", "Conflict", "Refresh" and so on, with the action's flag checked.
std::string describe(const PathPlan& plan, SyncDirection direction) {
  // Adopt has no word here: std::get below would throw std::bad_variant_access for it, so a test
  // that can meet Adopt must handle it before calling this.
  if (std::holds_alternative<plans::Nothing>(plan)) return "Nothing";
  if (std::holds_alternative<plans::ForgetEntry>(plan)) return "Forget";
  if (std::holds_alternative<plans::RefreshEntry>(plan)) return "Refresh";
  if (std::holds_alternative<plans::Diverged>(plan)) return "Diverged";
  if (std::holds_alternative<plans::DeletedLocally>(plan)) return "Deleted";
  if (const auto* fail = std::get_if<plans::Fail>(&plan)) return "Fail " + core_error_diagnostic(fail->error);
  const SyncAction& a = std::get<plans::Act>(plan).action;
  switch (a.kind) {
    case SyncActionKind::Upload:
      return "Up" + std::to_string(a.flag);
    case SyncActionKind::Download:
      return "Down" + std::to_string(a.flag);
    case SyncActionKind::Conflict:
      // For a conflict the flag carries the job's direction as a number, unlike the 0 or 1 of the
      // transfers, where 1 means that a recorded version is being replaced.
      return a.flag == static_cast<std::uint8_t>(direction) ? "Conflict" : "Conflict with the wrong flag";
  }
  return "?";
}

TEST(CyclePlan, EveryStateInEveryDirection) {
  struct Row {
    bool baseline;
    Local local;
    Remote remote;
    // The index is the position in the directions array below, so the two orders must stay the
    // same.
    std::array<std::string, 3> plans;  // Upload, Download, TwoWay job
  };
  using L = Local;
  using R = Remote;
  // All nine pairs of states are listed with a baseline, but only five without one. Example: a
  // changed file beside an unchanged object has size 6 against the recorded 5 and hash "X" against
  // "H", so it gives Up1 where the job may upload and Diverged where it may only download.
  const std::vector<Row> rows = {
      {false, L::Absent, R::Absent, {"Forget", "Forget", "Forget"}},
      {false, L::Absent, R::Changed, {"Nothing", "Down0", "Down0"}},
      {false, L::Changed, R::Absent, {"Up0", "Nothing", "Up0"}},
      {false, L::Changed, R::Changed, {"Conflict", "Conflict", "Conflict"}},
      // Without a baseline an object whose ETag happens to match is no less new.
      {false, L::Changed, R::Unchanged, {"Conflict", "Conflict", "Conflict"}},
      {true, L::Absent, R::Absent, {"Forget", "Forget", "Forget"}},
      {true, L::Absent, R::Unchanged, {"Deleted", "Nothing", "Deleted"}},
      {true, L::Absent, R::Changed, {"Diverged", "Down0", "Down0"}},
      {true, L::Unchanged, R::Absent, {"Nothing", "Deleted", "Deleted"}},
      {true, L::Unchanged, R::Unchanged, {"Nothing", "Nothing", "Nothing"}},
      {true, L::Unchanged, R::Changed, {"Diverged", "Down1", "Down1"}},
      {true, L::Changed, R::Absent, {"Up0", "Diverged", "Up0"}},
      {true, L::Changed, R::Unchanged, {"Up1", "Diverged", "Up1"}},
      {true, L::Changed, R::Changed, {"Conflict", "Conflict", "Conflict"}},
  };
  const SyncDirection directions[] = {SyncDirection::Upload, SyncDirection::Download, SyncDirection::TwoWay};
  for (const Row& row : rows) {
    for (int d = 0; d < 3; ++d) {
      const PlanFixture f(row.baseline, row.local, row.remote);
      EXPECT_EQ(describe(f.plan(directions[d]), directions[d]), row.plans[d])
          << "baseline " << row.baseline << ", local " << int(row.local) << ", remote " << int(row.remote)
          << ", direction " << d;
    }
  }
}

TEST(CyclePlan, AnActionCarriesItsFactsTheListedKeyOrTheFilesKeyAndOnlyAContentItRead) {
  // Read (size differs), changed, object unchanged: replaces the recorded version.
  const PlanFixture upload(true, Local::Changed, Remote::Unchanged);
  // Copied out of the variant, because the plan is a temporary that ends with this statement.
  const SyncAction a = std::get<plans::Act>(upload.plan(SyncDirection::TwoWay)).action;
  EXPECT_EQ(a.key, "team/docs/a.txt");
  EXPECT_EQ(a.local->path, upload.local.path);
  EXPECT_EQ(a.remote, upload.remote);
  EXPECT_EQ(a.baseline, upload.baseline);
  EXPECT_EQ(a.content, upload.read);

  // Never read without a baseline; the key is built from a prefix stored without its slash.
  const PlanFixture fresh(false, Local::Changed, Remote::Absent);
  // "team" has no trailing slash, and one is added before the relative path. With no listed object
  // there is no key to take over, so the key has to be built.
  const SyncAction b = std::get<plans::Act>(fresh.plan(SyncDirection::Upload, "team")).action;
  EXPECT_EQ(b.key, "team/docs/a.txt");
  // The fixture did pass a content, but this path needs no reading, so the action must not claim
  // one.
  EXPECT_EQ(b.content, std::nullopt);
  EXPECT_EQ(b.baseline, std::nullopt);
  EXPECT_EQ(b.remote, std::nullopt);
  EXPECT_FALSE(plan_reads_content(fresh.facts));
}

// Both sides seen for the first time: a listed MD5 that the file's own MD5 matches records the
// path at planning; anything else stays a conflict, read once at most.
TEST(CyclePlan, AFileFirstSeenBesideAnObjectWithItsMD5IsAdoptedWithoutAnAction) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  struct Row {
    const char* name;
    std::uint64_t remote_size;
    std::string etag;
    bool reads;
    const char* plan;
  };
  const Row rows[] = {
      {"the same MD5", 5, "\"" + md5 + "\"", true, "Adopt"},
      {"the same MD5, listed upper case", 5, "\"0123456789ABCDEF0123456789ABCDEF\"", true, "Adopt"},
      {"another MD5", 5, "\"ffffffffffffffffffffffffffffffff\"", true, "Conflict"},
      {"another size", 6, "\"" + md5 + "\"", false, "Conflict"},
      {"a multipart ETag", 5, "\"" + md5 + "-2\"", false, "Conflict"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const SyncDirection direction : {SyncDirection::Upload, SyncDirection::Download, SyncDirection::TwoWay}) {
      PlanFixture first(false, Local::Changed, Remote::Changed);
      // Undoes the size 6 that Changed sets. Equal sizes are the first condition for reading,
      // which the "another size" row breaks with 6 on the remote side.
      first.local.seen.size = 5;
      first.remote.size = row.remote_size;
      first.remote.etag = row.etag;
      first.read = LocalContent{"S", md5};
      first.content = first.read;
      EXPECT_EQ(plan_reads_content(first.facts), row.reads);
      // Null stands for "not read" and is passed exactly where plan_reads_content said no, so
      // those rows prove that the conflict is decided without the content.
      const PathPlan plan = plan_path("docs/a.txt", "team/", direction, first.facts, row.reads ? &first.content : nullptr);
      if (const auto* adopt = std::get_if<plans::Adopt>(&plan)) {
        EXPECT_STREQ(row.plan, "Adopt");
        // The new entry keeps the ETag as listed, upper case included, and synced_at is still 0 at
        // planning.
        const BaselineEntry expected{.local_size = 5, .local_mtime_nanos = 100, .local_hash = "S",
                                     .remote_etag = row.etag, .remote_size = 5, .synced_at = 0};
        EXPECT_EQ(adopt->entry, expected);
        continue;
      }
      EXPECT_EQ(describe(plan, direction), row.plan);
      // A conflict that planning read starts with the file's content.
      if (const auto* act = std::get_if<plans::Act>(&plan); act && row.reads) EXPECT_EQ(act->action.content, first.read);
    }
  }
}

TEST(CyclePlan, ATouchedFileRefreshesItsEntryAndIsNotReadAgain) {
  PlanFixture touched(true, Local::Unchanged, Remote::Unchanged);
  // Only the time moves, from 100 to 200. That alone forces a read, and the hash "H" then equals
  // the recorded one, so the content counts as unchanged.
  touched.local.seen.modified_nanos = 200;
  touched.read.sha256 = "H";
  touched.content = touched.read;
  ASSERT_TRUE(plan_reads_content(touched.facts));
  const PathPlan plan = touched.plan(SyncDirection::TwoWay);
  const auto* refresh = std::get_if<plans::RefreshEntry>(&plan);
  ASSERT_NE(refresh, nullptr);
  // Starting from the old baseline shows that synced_at and the extra fields survive the refresh.
  BaselineEntry expected = touched.baseline;
  expected.local_mtime_nanos = 200;
  EXPECT_EQ(refresh->entry, expected);

  // The facts see this entry through their pointer, which closes the loop: time 200 is now the
  // recorded one and the next cycle has no reason to read.
  touched.baseline = refresh->entry;
  EXPECT_FALSE(plan_reads_content(touched.facts));
  EXPECT_EQ(describe(touched.plan(SyncDirection::TwoWay), SyncDirection::TwoWay), "Nothing");

  // Same content but the object changed: a plain download of the new version.
  PlanFixture both(true, Local::Unchanged, Remote::Changed);
  both.local.seen.size = 9;
  both.read.sha256 = "H";
  both.content = both.read;
  EXPECT_EQ(describe(both.plan(SyncDirection::TwoWay), SyncDirection::TwoWay), "Down1");
}

TEST(CyclePlan, WhatDecidesWhetherTheFileIsRead) {
  // Edited in place, same size and time: not read, so nothing moves while the object stands.
  PlanFixture same_meta(true, Local::Unchanged, Remote::Unchanged);
  // An error in place of the content acts as a tripwire: if planning looked at it, the plan would
  // be Fail and not Nothing.
  same_meta.content = std::unexpected(CoreError::internal("must not be read"));
  EXPECT_FALSE(plan_reads_content(same_meta.facts));
  EXPECT_EQ(describe(same_meta.plan(SyncDirection::Upload), SyncDirection::Upload), "Nothing");

  // No recorded time, or no time now: read every cycle.
  PlanFixture no_time(true, Local::Unchanged, Remote::Unchanged);
  // A missing time on either side can't prove that the file stood still, so equal sizes are not
  // enough to skip the read.
  no_time.baseline.local_mtime_nanos.reset();
  EXPECT_TRUE(plan_reads_content(no_time.facts));
  PlanFixture unknown_time(true, Local::Unchanged, Remote::Unchanged);
  unknown_time.local.seen.modified_nanos.reset();
  EXPECT_TRUE(plan_reads_content(unknown_time.facts));

  // A failed read fails the path.
  PlanFixture unreadable(true, Local::Changed, Remote::Unchanged);
  unreadable.content = std::unexpected(CoreError::access_denied("The app is not allowed to read that file."));
  EXPECT_EQ(describe(unreadable.plan(SyncDirection::Upload), SyncDirection::Upload),
            "Fail " + core_error_diagnostic(CoreError::access_denied("The app is not allowed to read that file.")));
}

TEST(CyclePlan, AnObjectListedWithoutAnETagIsChangedEveryCycle) {
  for (bool recorded : {true, false}) {
    PlanFixture f(true, Local::Unchanged, Remote::Unchanged);
    // The first round lacks the ETag in the listing, the second only in the baseline. Two ETags
    // can be called equal only when both exist, so each round downloads again over the existing
    // file.
    f.remote.etag.reset();
    if (!recorded) {
      f.remote.etag = "\"E\"";
      f.baseline.remote_etag.reset();
    }
    EXPECT_EQ(describe(f.plan(SyncDirection::Download), SyncDirection::Download), "Down1") << recorded;
  }
}

TEST(CyclePlan, AFileWhoseNameCannotBecomeAKeyFails) {
  PlanFixture f(false, Local::Changed, Remote::Absent);
  // With the prefix the key would have 1105 bytes, above the 1024 that S3 allows.
  const PathPlan plan = plan_path(std::string(1100, 'n'), "team/", SyncDirection::Upload, f.facts, &f.content);
  const auto* fail = std::get_if<plans::Fail>(&plan);
  ASSERT_NE(fail, nullptr);
  EXPECT_EQ(fail->error.kind(), CoreErrorKind::InvalidInput);
}

class CyclePlanFilesTest : public CycleTest {
 protected:
  // Stopped here, while runtime_ and the base class's members still exist; they are destroyed only
  // after this body has run.
  ~CyclePlanFilesTest() override { runtime_.stop(); }
  async::Runtime runtime_{1, 2};
};

TEST_F(CyclePlanFilesTest, PlanningReadsTheFileOnlyWhenItsSizeOrTimeMoved) {
  const fs::path path = write("docs/a.txt", "hello");
  // Changed claims size 6 although the file holds 5 bytes. Planning trusts the given facts for the
  // choice to read, and the real bytes then supply the digests.
  PlanFixture f(true, Local::Changed, Remote::Unchanged);
  f.local.path = path;
  auto plan = runtime_.block_on(plan_path_reading("docs/a.txt", "team/", SyncDirection::Upload, f.facts));
  ASSERT_TRUE(plan);
  const SyncAction& a = std::get<plans::Act>(*plan).action;
  EXPECT_EQ(a.kind, SyncActionKind::Upload);
  EXPECT_EQ(a.flag, 1);
  ASSERT_TRUE(a.content);
  EXPECT_EQ(a.content->md5, "5d41402abc4b2a76b9719d911017c592");

  fs::remove(path);
  f.local.seen.size = 5;  // as recorded: the missing file is never opened
  auto untouched = runtime_.block_on(plan_path_reading("docs/a.txt", "team/", SyncDirection::Upload, f.facts));
  ASSERT_TRUE(untouched);
  EXPECT_EQ(describe(*untouched, SyncDirection::Upload), "Nothing");
  // The size differs from the record again, so the file must be opened, and its absence now
  // becomes the path's failure.
  f.local.seen.size = 6;
  auto vanished = runtime_.block_on(plan_path_reading("docs/a.txt", "team/", SyncDirection::Upload, f.facts));
  ASSERT_TRUE(vanished);
  EXPECT_EQ(describe(*vanished, SyncDirection::Upload),
            "Fail " + core_error_diagnostic(CoreError::path_rejected(path.string(), PathRejectedReason::Empty,
                                                                     "That file no longer exists.")));
}

}  // namespace
}  // namespace qv::sync::testing
