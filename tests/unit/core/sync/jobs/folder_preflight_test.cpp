/*
 * Tests two checks of a single folder against the real file system, each with a table of paths and
 * the exact refusal expected. The preflight check wants the path to resolve to itself, so any link
 * on the way is a refusal. The validation against the application's data directories follows links
 * instead and judges the place they lead to.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/sync/jobs/folder_checks.h"
#include "tests/unit/core/sync/jobs/sync_test_support.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using testing::captured_log;
using testing::contains;

const std::string kOwnDataText = "That folder holds Quorvane's own data. Choose a different folder.";
// Starts with the full stop that ends the reason, so the reasons in the table below carry none of
// their own.
const std::string kBackText =
    ". Nothing has been changed on either side, and the job will run again once the folder is back.";

class PreflightTest : public testing::SyncTest {
 protected:
  // Preflight refuses a path that resolves elsewhere, so a link above the temporary directory
  // would make even the plain "ok" folder fail.
  fs::path root() const { return fs::canonical(dir.path()); }
};

TEST_F(PreflightTest, AFolderPassesOnlyWhileItIsStillTheFolderThatWasGranted) {
  const fs::path base = root();
  fs::create_directories(base / "ok");
  fs::create_directories(base / "elsewhere");
  fs::create_directories(base / "parent-real" / "f");
  fs::create_directory_symlink(base / "elsewhere", base / "swapped");
  fs::create_directory_symlink(base / "parent-real", base / "parent-link");
  std::ofstream(base / "file") << "x";
  struct Case {
    fs::path folder;
    std::optional<std::string> reason;
    bool warns;
  };
  // A trailing separator does not count as a change of path. "parent-link/f" shows that a link
  // above the last component is refused like a link at the end. Just these two redirected paths
  // are expected to log a warning; a plain file or a missing folder is refused without it.
  const std::vector<Case> cases = {
      {base / "ok", std::nullopt, false},
      {base / "ok" / "", std::nullopt, false},
      {base / "swapped", "it now points somewhere else. Quorvane will not follow it", true},
      {base / "parent-link" / "f", "it now points somewhere else. Quorvane will not follow it", true},
      {base / "file", "it is not a folder any more", false},
      {base / "missing", "it could not be opened (No such file or directory)", false},
  };
  for (const Case& c : cases) {
    std::expected<void, CoreError> checked;
    // The result is assigned inside the captured call, so one run yields both the verdict and its
    // log text.
    const std::string log = captured_log([&] { checked = preflight_sync_folder(c.folder); });
    EXPECT_EQ(contains(log, "a sync job's folder no longer resolves to the path it was granted; not following it"),
              c.warns)
        << c.folder << log;
    if (!c.reason) {
      EXPECT_TRUE(checked) << c.folder << ": " << core_error_diagnostic(checked.error());
      continue;
    }
    ASSERT_FALSE(checked) << c.folder;
    EXPECT_EQ(checked.error(),
              CoreError::path_rejected(c.folder.string(), PathRejectedReason::ReservedLocation,
                                       "This sync job's folder is unavailable: " + *c.reason + kBackText))
        << c.folder;
  }
}

TEST_F(PreflightTest, TheOwnDataRuleFollowsLinksAndFoldersNotMadeYet) {
  const fs::path base = root();
  const fs::path data = base / "data";
  fs::create_directories(data / "sync");
  fs::create_directories(base / "media");
  // By its text this path lies outside the data directory, and following the link is what reveals
  // the conflict.
  fs::create_directory_symlink(data / "sync", base / "into-data");
  fs::create_directory_symlink(base / "media", base / "to-media");
  struct Case {
    fs::path folder;
    std::optional<std::string> refused;
  };
  // Conflict runs both ways: a folder inside the data directory is refused, and so is "base",
  // which holds it. A link by itself is no reason to refuse, as "to-media/new" shows. The empty
  // path gets the same answer as the root.
  const std::vector<Case> cases = {
      {base / "media", std::nullopt},
      {base / "to-media" / "new", std::nullopt},
      {base / "into-data", kOwnDataText},            // a link whose target lies inside the data directory
      {base / "into-data" / "new" / "x", kOwnDataText},  // a folder not made yet, below such a link
      {data / "sync" / "j", kOwnDataText},
      {base, kOwnDataText},                            // holds the data directory
      {"", "Choose a folder inside the drive rather than the whole drive."},
      {"/", "Choose a folder inside the drive rather than the whole drive."},
  };
  for (const Case& c : cases) {
    // The second argument is a list of directories to keep clear of, here with one entry.
    auto checked = validate_sync_folder(c.folder, {data});
    if (!c.refused) {
      EXPECT_TRUE(checked) << c.folder << ": " << core_error_diagnostic(checked.error());
      continue;
    }
    ASSERT_FALSE(checked) << c.folder;
    EXPECT_EQ(checked.error(),
              CoreError::path_rejected(c.folder.string(), PathRejectedReason::ReservedLocation, *c.refused))
        << c.folder;
  }
}

}  // namespace
}  // namespace qv::sync
