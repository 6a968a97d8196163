/*
 * Checks write_file_atomically, which puts the content in a temporary file and then renames it
 * over the target, so that the target holds either the old content or the new. The tests look at
 * both ends of that path: the content and mode of the target afterwards, and that the temporary
 * name is gone after a success or a failed rename. Failures are provoked by putting directories,
 * files or links where the function needs something else. Permission failures need a child process
 * without root's rights, so AsUnprivilegedUser prepares the directories and the helper at the end
 * does the writing.
 */
#include "core/store/store_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Appends to the name as a string, because the path operator "/" would add a component. The
// temporary file thus sits beside its target, on the same file system, as a rename requires.
fs::path temp_for(const fs::path& target) { return target.string() + ".new"; }

// Sets the process umask for one scope.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the previous one, which is kept for the destructor. The
  // mask belongs to the whole process, so without the restore later tests would create files with
  // other modes.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(StoreWriter, CreatesParentsAndLeavesOnlyTheTarget) {
  struct Case {
    mode_t umask;
    unsigned dir_mode;
  };
  // Directories are created with 0777 less the mask: 077 leaves 0700 and 022 leaves 0755. The file
  // must be 0600 in both runs; created with 0666 it would be 0644 under the mask 022.
  for (Case c : {Case{077, 0700}, Case{022, 0755}}) {
    TempDir tmp;
    const fs::path target = tmp / "config/com.quorvane.desktop/settings.json";
    {
      // The inner block puts the old mask back before the checks, and also when the assertion
      // leaves the test early.
      ScopedUmask mask(c.umask);
      ASSERT_TRUE(write_file_atomically(target, temp_for(target), "{}\n").has_value());
    }
    EXPECT_EQ(testing::read_file(target), "{}\n");
    EXPECT_EQ(testing::file_mode(target), 0600u);
    EXPECT_EQ(testing::file_mode(target.parent_path()), c.dir_mode);
    EXPECT_EQ(testing::file_mode(tmp / "config"), c.dir_mode);
    EXPECT_FALSE(fs::exists(temp_for(target)));
  }
}

TEST(StoreWriter, ReplacesTargetAndReusesALeftoverTemp) {
  TempDir tmp;
  const fs::path target = tmp / "sync-jobs.json";
  // Longer than the new content, so a write that failed to replace or truncate would leave a
  // visible tail. The leftover temporary file below is longer for the same reason.
  testing::write_file(target, "old content that is longer");
  ::chmod(target.c_str(), 0644);
  testing::write_file(temp_for(target), "stale half-written data from a crash, much longer than the new");
  ASSERT_TRUE(write_file_atomically(target, temp_for(target), "new").has_value());
  EXPECT_EQ(testing::read_file(target), "new");
  // The mode is that of the newly written file; the 0644 of the replaced target is not carried
  // over.
  EXPECT_EQ(testing::file_mode(target), 0600u);
  EXPECT_FALSE(fs::exists(temp_for(target)));

  ASSERT_TRUE(write_file_atomically(target, temp_for(target), "").has_value());
  EXPECT_EQ(testing::read_file(target), "");
}

TEST(StoreWriter, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  TempDir tmp;
  const fs::path outside = tmp / "outside";
  fs::create_directory(outside);
  testing::write_file(outside / "victim", "untouched");
  const fs::path store = tmp / "store";
  fs::create_directory(store);
  const fs::path target = store / "settings.json";
  testing::write_file(target, "old");
  // Opening this name for writing in the ordinary way would follow the link and overwrite the
  // victim. The link is a leftover to be replaced, not a reason to fail.
  fs::create_symlink(outside / "victim", temp_for(target));
  ASSERT_TRUE(write_file_atomically(target, temp_for(target), "new").has_value());
  EXPECT_EQ(testing::read_file(outside / "victim"), "untouched");
  // A rename moves a link itself, not what it points to. If the link had been used as the
  // temporary file, the target would now be a link to the victim.
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(testing::file_mode(target), 0600u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(store)) left.push_back(entry.path().filename().string());
  // Listing the directory also catches a temporary file left under some other name.
  EXPECT_EQ(left, std::vector<std::string>{"settings.json"});
}

TEST(StoreWriter, TargetWithoutParentIsRefused) {
  // An empty path has an empty parent, but the parent of "/" is "/" itself, so a test for an empty
  // parent alone would let the root through.
  for (const char* p : {"", "/"}) {
    auto r = write_file_atomically(p, "/tmp/never-written.new", "x");
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().text, "a store path must have a parent directory");
    EXPECT_EQ(r.error().code, std::errc::invalid_argument);
  }
  EXPECT_FALSE(fs::exists("/tmp/never-written.new"));
}

TEST(StoreWriter, FailuresLeaveTargetAndNoTemp) {
  TempDir tmp;
  // A directory where the target file should be: the rename fails.
  const fs::path dir_target = tmp / "retry.json";
  fs::create_directory(dir_target);
  // Content inside the directory shows that the failed write did not clear it to make room for the
  // rename.
  testing::write_file(dir_target / "inside", "keep");
  auto renamed = write_file_atomically(dir_target, temp_for(dir_target), "new");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().code, std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_directory(dir_target));
  EXPECT_EQ(testing::read_file(dir_target / "inside"), "keep");
  EXPECT_FALSE(fs::exists(temp_for(dir_target)));

  // A regular file where the parent directory should be: nothing is created.
  testing::write_file(tmp / "file", "plain");
  const fs::path under_file = tmp / "file/sub/settings.json";
  auto mkdir_failed = write_file_atomically(under_file, temp_for(under_file), "new");
  ASSERT_FALSE(mkdir_failed.has_value());
  EXPECT_EQ(testing::read_file(tmp / "file"), "plain");

  // The temporary path cannot be opened for writing (a directory stands there).
  const fs::path target = tmp / "identity.json";
  testing::write_file(target, "old");
  fs::create_directory(temp_for(target));
  auto open_failed = write_file_atomically(target, temp_for(target), "new");
  ASSERT_FALSE(open_failed.has_value());
  EXPECT_EQ(open_failed.error().code, std::errc::is_a_directory);
  // The target is touched only by the final rename, so a failure to open the temporary file leaves
  // the old content whole.
  EXPECT_EQ(testing::read_file(target), "old");
}

TEST(StoreWriter, AsUnprivilegedUser) {
  TempDir tmp;
  // Owned by root and not writable by others.
  const fs::path read_only = tmp / "read-only";
  fs::create_directory(read_only);
  ::chmod(read_only.c_str(), 0755);
  testing::write_file(read_only / "baseline.json", "old");
  // Writable and searchable by others, but not readable: the directory flush cannot open it.
  const fs::path write_only = tmp / "write-only";
  fs::create_directory(write_only);
  ::chmod(write_only.c_str(), 0733);

  // Root passes the permission checks these directories rely on, hence the child under another
  // user. The checks after it run in this process, which can read both directories.
  EXPECT_EQ(testing::run_helper("WriteAsNobody",
                                {.as_nobody = true,
                                 .env = {{"QV_TEST_READ_ONLY", read_only.string()},
                                         {"QV_TEST_WRITE_ONLY", write_only.string()}}}),
            0);
  EXPECT_EQ(testing::read_file(read_only / "baseline.json"), "old");
  EXPECT_FALSE(fs::exists(read_only / "baseline.json.new"));
  EXPECT_EQ(testing::read_file(write_only / "log.jsonl"), "line\n");
  EXPECT_EQ(testing::file_mode(write_only / "log.jsonl"), 0600u);
}

}  // namespace
}  // namespace qv

// Runs as user 65534 (see AsUnprivilegedUser).
TEST(Helpers, DISABLED_WriteAsNobody) {
  namespace fs = std::filesystem;
  // Stops at once if the user was not changed, since the refusal expected below would not happen
  // for root.
  ASSERT_NE(::geteuid(), 0u);
  const fs::path read_only = qv::testing::env_or_die("QV_TEST_READ_ONLY");
  auto refused = qv::write_file_atomically(read_only / "baseline.json", read_only / "baseline.json.new", "new");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, std::errc::permission_denied);
  EXPECT_EQ(refused.error().text, "Permission denied");

  const fs::path write_only = qv::testing::env_or_die("QV_TEST_WRITE_ONLY");
  // With mode 0733 this user may create and rename entries but not open the directory for reading.
  // The write still has to report success, as the file itself is already in place.
  EXPECT_TRUE(qv::write_file_atomically(write_only / "log.jsonl", write_only / "log.jsonl.new", "line\n").has_value());
}
