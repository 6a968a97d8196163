/*
 * Checks when two sync jobs collide, either because one folder lies in another or because one
 * bucket prefix begins another, and pins the limits on the sync interval. The overlap tests build
 * stored jobs, in several cases over real directories and symlinks in the fixture's temporary
 * directory, then run a table of candidates through the check and compare the verdict. Creating or
 * editing a job is tested in both directions, while the check before a run refuses just the job
 * that holds the other. Refusals are mostly compared as whole errors, so the message text is part
 * of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/sync/jobs/folder_checks.h"
#include "core/sync/jobs/job_edits.h"
#include "tests/unit/core/sync/jobs/sync_test_support.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using testing::sample_job;

// Compared as part of the whole error, so a change of wording in the folder check has to be made
// here too.
const std::string kFolderTaken =
    "Another sync job already covers that folder, or a folder inside it. Choose a folder outside it, or edit that job "
    "instead.";
const std::string kLocationTaken =
    "Another sync job already covers that location in the bucket. Choose a different prefix, or edit that job instead.";

class OverlapTest : public testing::SyncTest {
 protected:
  // Canonical, because the temporary directory may itself be reached through a link. path_forms
  // would then return two forms where the tests expect one.
  fs::path root() const { return fs::canonical(dir.path()); }
};

TEST_F(OverlapTest, PathFormsFollowTheNearestExistingAncestorThroughLinks) {
  fs::create_directories(root() / "real" / "x");
  fs::create_directory_symlink(root() / "real", root() / "link");
  EXPECT_EQ(path_forms(root() / "real" / "x"), std::vector<fs::path>{root() / "real" / "x"});
  EXPECT_EQ(path_forms(root() / "link" / "x"), (std::vector<fs::path>{root() / "link" / "x", root() / "real" / "x"}));
  // Neither "new" nor "deeper" exists, so the path cannot be resolved as a whole. The nearest
  // existing ancestor, "link", resolves to "real" and the missing tail is put back:
  // link/new/deeper gives real/new/deeper.
  EXPECT_EQ(path_forms(root() / "link" / "new" / "deeper"),
            (std::vector<fs::path>{root() / "link" / "new" / "deeper", root() / "real" / "new" / "deeper"}));
  // A trailing separator is kept as written and does not count as a second form of the path.
  EXPECT_EQ(path_forms(root() / "real" / "x" / ""), std::vector<fs::path>{root() / "real" / "x" / ""});
}

TEST_F(OverlapTest, FoldersOverlapByWholeComponentsAndThroughStoredLinks) {
  fs::create_directories(root() / "data" / "photos");
  fs::create_directory_symlink(root() / "data", root() / "alias");
  // j2 is stored by its link path and its "music" folder does not exist. A candidate under
  // data/music therefore collides only if the stored side is resolved as well as the candidate.
  const std::vector<StoredJob> jobs = {sample_job("j1", root() / "data" / "photos"),
                                       sample_job("j2", root() / "alias" / "music")};
  struct Case {
    fs::path folder;
    bool taken;
  };
  // Both directions count: data holds j1's folder and photos/2024 lies inside it. "photos2" is
  // free although its text begins with "photos", because whole components are compared.
  const std::vector<Case> cases = {
      {root() / "data" / "photos", true},          {root() / "data" / "photos" / "2024", true},
      {root() / "data", true},                     {root() / "data" / "photos2", false},
      {root() / "data" / "music" / "new", true},  // inside j2's folder, reached through its link
      {root() / "alias" / "photos" / "x", true},   {root() / "data" / "video", false},
      {root() / "data" / "photos" / "", true},
  };
  for (const Case& c : cases) {
    auto checked = check_job_folder_overlap(c.folder, jobs, std::nullopt);
    // The check returns an empty expected when the folder is free, so a missing value means taken.
    EXPECT_EQ(!checked, c.taken) << c.folder;
    if (!checked) {
      EXPECT_EQ(checked.error(), CoreError::path_rejected(c.folder.string(), PathRejectedReason::ReservedLocation,
                                                          kFolderTaken));
    }
  }
  // Naming j1 as the job being edited leaves it out of the comparison. Without that, a job could
  // not be saved with its own folder unchanged.
  EXPECT_TRUE(check_job_folder_overlap(root() / "data" / "photos", jobs, "j1"));
}

TEST_F(OverlapTest, LocationsOverlapForOneAwsAccountOnOneBucketWhenOnePrefixBeginsTheOther) {
  // Prefixes are compared as plain text, unlike folders: "photos" begins "photos2/", and "phot"
  // begins "photos", so both are taken. The empty prefix begins every other one and takes the
  // whole bucket.
  const std::vector<StoredJob> jobs = {sample_job("j1", "/f/1", "bucket", "photos", "acct-a")};
  // Two contexts with the same id, here acct-a and acct-b with 111, count as one account. acct-d
  // has no entry, and its identical prefix is accepted.
  const AccountIdMap ids = {{"acct-a", "111"}, {"acct-b", "111"}, {"acct-c", "222"}};
  struct Case {
    std::string account;
    std::string bucket;
    std::string prefix;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"acct-a", "bucket", "photos2/", true}, {"acct-a", "bucket", "", true},
      {"acct-a", "bucket", "phot", true},     {"acct-a", "bucket", "video/", false},
      {"acct-a", "other", "photos", false},   {"acct-b", "bucket", "photos/x", true},
      {"acct-c", "bucket", "photos", false},  {"acct-d", "bucket", "photos", false},
  };
  for (const Case& c : cases) {
    // Differs from j1's /f/1, so a refusal in this loop can come from the bucket location alone.
    const fs::path folder = "/f/2";
    auto checked = check_job_location_overlap(JobLocation{c.account, c.bucket, c.prefix, folder}, std::nullopt, jobs, ids);
    EXPECT_EQ(!checked, c.taken) << c.account << " " << c.bucket << " " << c.prefix;
    if (!checked) EXPECT_EQ(checked.error(), CoreError::invalid_input("prefix", kLocationTaken));
  }
  // The folder is checked first.
  auto both = check_job_location_overlap(JobLocation{"acct-a", "bucket", "photos", "/f/1"}, std::nullopt, jobs, ids);
  ASSERT_FALSE(both);
  // This candidate collides on both folder and prefix. The kind shows which check answered: a
  // prefix collision would have been an invalid input.
  EXPECT_EQ(both.error().kind(), CoreErrorKind::PathRejected);
  // The job's own id exempts it from the folder check and the location check alike.
  EXPECT_TRUE(check_job_location_overlap(JobLocation{"acct-a", "bucket", "photos", "/f/1"}, "j1", jobs, ids));
}

TEST_F(OverlapTest, ARunIsRefusedOnlyForTheJobThatIsOrHoldsAnotherJobsFolderOrPlace) {
  fs::create_directories(root() / "data" / "photos");
  fs::create_directory_symlink(root() / "data", root() / "alias");
  // Each job has a place of its own in the bucket unless the case is about places.
  const std::vector<StoredJob> jobs = {
      sample_job("outer", root() / "data", "b", "1/"),
      sample_job("inner", root() / "data" / "photos", "b", "2/"),
      sample_job("through-link", root() / "alias" / "music", "b", "3/"),  // inside outer, through the link
      sample_job("sibling", root() / "data2", "b", "4/"),
      sample_job("twin-1", root() / "twin", "b", "5/"),
      sample_job("twin-2", root() / "twin" / "", "b", "6/"),
      sample_job("around", root() / "w", "b", "w/"),
      sample_job("in-place", root() / "w2", "b", "w/x/"),
      sample_job("other-account", root() / "w3", "b", "w/", "acct-2"),
      sample_job("other-bucket", root() / "w4", "c", ""),
  };
  // Builds the expected text from the running job's folder first and the held one second. "outer"
  // holds two other jobs' folders, and the text expected for it names the one that comes first in
  // the list.
  const auto folder_text = [](const fs::path& folder, const fs::path& held) {
    return "This sync job's folder, " + folder.string() + ", is or holds the folder of another sync job, " +
           held.string() + ". Edit or remove one of the two jobs, then run this one again.";
  };
  struct Case {
    std::string job;
    std::optional<CoreError> refusal;
  };
  // Holding is one-sided: "outer" is refused while "inner" may run. Equal folders hold each other,
  // so both twins are refused, and each message keeps its path as stored, trailing separator
  // included. For places, "w/" begins "w/x/", so "around" is refused and "in-place" is not;
  // another account or bucket lifts the conflict.
  const std::vector<Case> cases = {
      {"outer", CoreError::path_rejected((root() / "data").string(), PathRejectedReason::ReservedLocation,
                                         folder_text(root() / "data", root() / "data" / "photos"))},
      {"inner", std::nullopt},
      {"through-link", std::nullopt},
      {"sibling", std::nullopt},
      {"twin-1", CoreError::path_rejected((root() / "twin").string(), PathRejectedReason::ReservedLocation,
                                          folder_text(root() / "twin", root() / "twin" / ""))},
      {"twin-2", CoreError::path_rejected((root() / "twin" / "").string(), PathRejectedReason::ReservedLocation,
                                          folder_text(root() / "twin" / "", root() / "twin"))},
      {"around", CoreError::invalid_input("prefix",
                                          "This sync job's place in the bucket, b/w/, is or holds that of another "
                                          "sync job, b/w/x/. Edit or remove one of the two jobs, then run this one "
                                          "again.")},
      {"in-place", std::nullopt},
      {"other-account", std::nullopt},
      {"other-bucket", std::nullopt},
  };
  for (const Case& c : cases) {
    // The result of the search is dereferenced without a check for the end, so each case must name
    // a job that is in the list.
    const StoredJob& job = *std::ranges::find(jobs, c.job, &StoredJob::job_id);
    auto checked = check_run_holds_no_other_job(job, jobs);
    if (!c.refusal) {
      // The streamed part is evaluated only when the expectation fails, which is when there is an
      // error to read.
      EXPECT_TRUE(checked) << c.job << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.job;
      EXPECT_EQ(checked.error(), *c.refusal) << c.job;
    }
  }
  // A folder that is another job's folder reached through a link is refused for both.
  std::vector<StoredJob> linked = jobs;
  // "alias" resolves to data, the same folder as outer's, so it holds the folders below it too.
  linked.push_back(sample_job("alias", root() / "alias", "b", "7/"));
  EXPECT_FALSE(check_run_holds_no_other_job(linked.back(), linked));
  // Index 1 is "inner". It lies inside the folder that "alias" resolves to but holds no other
  // job's folder, so it may still run.
  EXPECT_TRUE(check_run_holds_no_other_job(linked[1], linked));
}

TEST(SyncInterval, AcceptsOneMinuteToOneDay) {
  // 59 and 86401 are each one second outside the range. 60 and 86400 pass below, so both limits
  // are inclusive.
  for (std::uint32_t secs : {0u, 59u, 86401u}) {
    auto checked = check_sync_interval(secs);
    ASSERT_FALSE(checked) << secs;
    EXPECT_EQ(checked.error(), CoreError::invalid_input("intervalSecs",
                                                        "Sync runs at most once every 60 seconds and at least once "
                                                        "every 86400 seconds (1 minute to 24 hours)."));
  }
  EXPECT_TRUE(check_sync_interval(60));
  EXPECT_TRUE(check_sync_interval(86400));
}

TEST(SameFolder, ComparesByComponents) {
  // Trailing and doubled separators make no difference, while "b" and "bc" are different
  // components even though one begins the other.
  EXPECT_TRUE(same_folder("/a/b", "/a/b/"));
  EXPECT_TRUE(same_folder("/a//b", "/a/b"));
  EXPECT_FALSE(same_folder("/a/b", "/a/bc"));
}

}  // namespace
}  // namespace qv::sync
