/*
 * Runs the local folder walk on real files and checks what it keeps, skips, reports as a problem
 * or holds back. Tests build a tree under "root" in the scratch folder, stamp each file's
 * modification time against a manual clock, drive the asynchronous walk to its end on a small
 * runtime and compare the resulting scan. The same clock supplies the start and end of the walk,
 * so a test controls which stamps count as recent. Permission checks need an unprivileged user, so
 * one test starts a helper in a child process; that helper sits at the end and shares the walk and
 * key functions, which therefore stay outside the unnamed namespace.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/async/runtime.h"
#include "core/sync/scan/folder_walk.h"
#include "core/sync/scan/ignore_rules.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"

namespace qv::sync::testing {

// Keeps the container's iteration order. The ElementsAre checks compare in order, so their
// expected lists are written in byte order, with "Photo.JPG" before "photo.jpg".
std::vector<std::string> keys_of(const LocalScan& scan) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : scan.entries) keys.push_back(key);
  return keys;
}

// Blocks the calling thread until the walk is done. An error can come from two layers, the runtime
// or the walk itself, and both are flattened into one result so that tests check only once.
std::expected<LocalScan, CoreError> walk(async::Runtime& runtime, const fs::path& folder, const async::Clock& clock,
                                         async::Clock::WallTime start, FoldModes modes = {},
                                         std::string prefix = "team/") {
  // A fresh index for each walk: spellings claimed by an earlier walk would otherwise collide with
  // the names of this one.
  FoldIndex index(modes);
  auto out = runtime.block_on(walk_sync_folder(folder, std::move(prefix), kSyncWalkDepthLimit, start, clock, index));
  // The outer result says only whether the runtime finished the task; the walk's own success or
  // error is inside it.
  if (!out) return std::unexpected(CoreError::internal("the runtime stopped"));
  return std::move(*out);
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets a file's modification time, in nanoseconds since the epoch.
void set_mtime(const fs::path& path, std::int64_t nanos) {
  timespec times[2];
  // UTIME_OMIT leaves the access time as it is, and the seconds beside it are then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = nanos / 1'000'000'000;
  times[1].tv_nsec = nanos % 1'000'000'000;
  // Division truncates towards zero, so a negative time can leave a negative remainder, which
  // utimensat refuses. For -1 the parts are 0 s and -1 ns, and the borrow turns them into -1 s and
  // 999,999,999 ns.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1'000'000'000;
    times[1].tv_sec -= 1;
  }
  // AT_SYMLINK_NOFOLLOW stamps a link itself and not its target. A failed ASSERT returns only from
  // this function, so the calling test carries on, already marked as failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::int64_t nanos_of(async::Clock::WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Adds a runtime and a "root" folder to the shared scratch folder and clock. Files meant to be
// kept go through file(); write() alone leaves the real modification time on them, which has no
// relation to the manual clock.
class FolderWalkTest : public CycleTest {
 protected:
  FolderWalkTest() { clock_.advance(std::chrono::hours(1)); }
  // Stops the runtime while the fixture's folder and clock still exist, since members and base are
  // destroyed only after this body.
  ~FolderWalkTest() override { runtime_.stop(); }

  // Only names the path. The folder comes into being with the first file written below it, which
  // the missing-folder test relies on.
  fs::path root() const { return dir_.path() / "root"; }
  // A file old enough never to be held back.
  fs::path file(const fs::path& relative, std::string_view content = "x") {
    const fs::path path = write(fs::path("root") / relative, content);
    // 3'600'000'000'000 ns is one hour, far outside the ten seconds before the start in which
    // files are held back. The stamp has to follow the write, because writing sets the
    // modification time again.
    set_mtime(path, nanos_of(clock_.wall_now()) - 3'600'000'000'000);
    return path;
  }
  // Start and end of the walk are the same instant here, as nothing moves the manual clock in
  // between.
  std::expected<LocalScan, CoreError> walk_root(FoldModes modes = {}, std::string prefix = "team/") {
    return walk(runtime_, root(), clock_, clock_.wall_now(), modes, std::move(prefix));
  }

  async::Runtime runtime_{1, 2};
};

TEST(IgnoreRules, OwnFilesTemporaryLockAndSystemNamesInAnyCase) {
  // Only the end of a name counts for the suffixes, so "report.tmp.txt" is kept, while ".tmp" is
  // ignored with nothing before the suffix. The lock pattern does need something between its two
  // ends: ".~lock.#" is kept and ".~LOCK.x#" is not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {".qv-5f3a.part", true},       {".QV-fold-probe", true},      {"~$Budget.xlsx", true},
      {"Report.TMP", true},          {"movie.mkv.crdownload", true}, {"a.part", true},
      {"b.partial", true},           {"c.download", true},          {"notes.swp", true},
      {".~lock.notes.odt#", true},   {".DS_Store", true},           {".ds_store", true},
      {"THUMBS.DB", true},           {"Desktop.ini", true},         {".tmp", true},
      {".~lock.#", false},           {"report.tmp.txt", false},     {"DS_Store", false},
      {"thumbs.db.bak", false},      {"~budget.xlsx", false},       {"qv-file", false},
      {"photo.jpg", false},          {"", false},                   {".~LOCK.x#", true},
      {"NOTES.SWP", true},           {"caf\xc3\x89.TMP", true},
  };
  for (const auto& [name, ignored] : cases) EXPECT_EQ(is_ignored_local_name(name), ignored) << name;
  // The second argument is the set of separators. With "/" alone "x.tmp\y" is one segment that
  // does not end in ".tmp"; with the backslash added it splits into "x.tmp" and "y", and the first
  // is ignored.
  EXPECT_TRUE(has_ignored_segment("a/b.tmp/c.txt", "/"));
  EXPECT_TRUE(has_ignored_segment("x\\y.tmp", "/\\"));
  EXPECT_FALSE(has_ignored_segment("x.tmp\\y", "/"));
  EXPECT_TRUE(has_ignored_segment("x.tmp\\y", "/\\"));
  EXPECT_FALSE(has_ignored_segment("a/b/c.txt", "/\\"));
}

TEST_F(FolderWalkTest, KeepsRegularFilesAndLeavesOutLinksSpecialFilesAndIgnoredNames) {
  file("top.txt", "12345");
  file("docs/a.txt");
  file("docs/deeper/b.txt");
  file(".~lock.#");
  // A backslash is an ordinary character in a POSIX file name, so this is one file directly in the
  // root and not a folder "a".
  file("a\\b.txt");
  for (const char* ignored : {".qv-5f3a.part", "~$Budget.xlsx", "Report.TMP", "movie.mkv.crdownload",
                              ".~lock.notes.odt#", ".DS_Store", "build.tmp/inside.txt", "x\\y.tmp", "docs/Thumbs.db"})
    file(ignored);
  // The link targets lie outside the root, so a walk that followed either link would show up as an
  // extra entry.
  write("outside/target.txt", "x");
  write("outside/dir/linked.txt", "x");
  fs::create_symlink(dir_.path() / "outside" / "target.txt", root() / "file-link");
  fs::create_directory_symlink(dir_.path() / "outside" / "dir", root() / "dir-link");
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);

  // Declared outside the lambda because the capture helper returns only the log text.
  std::expected<LocalScan, CoreError> scan;
  const std::string log = captured_stderr([&] { scan = walk_root(); });
  ASSERT_TRUE(scan) << core_error_diagnostic(scan.error());
  EXPECT_THAT(keys_of(*scan), ElementsAre(".~lock.#", "a\\b.txt", "docs/a.txt", "docs/deeper/b.txt", "top.txt"));
  EXPECT_EQ(scan->entries.at("top.txt").path, root() / "top.txt");
  EXPECT_EQ(scan->entries.at("top.txt").size(), 5u);
  EXPECT_TRUE(scan->problems.empty());
  EXPECT_TRUE(scan->held_back.empty());
  EXPECT_TRUE(scan->unread.empty());
  // One line for the file link and one for the directory link.
  EXPECT_EQ(count_lines(log, "skipping a symbolic link inside a sync folder"), 2) << log;
  EXPECT_EQ(count_lines(log, "skipping a special file inside a sync folder"), 1) << log;
}

TEST_F(FolderWalkTest, NamesThatCannotBecomeKeysAreProblemsNotEntries) {
  file("good.txt");
  // The byte E9 followed by a full stop is not valid UTF-8, though the file system accepts it as a
  // name.
  file("caf\xe9.txt");
  fs::path long_name;
  // Five names of 200 bytes, their slashes and "f.txt" come to 1010 bytes, which alone fits the
  // 1,024 bytes S3 allows for a key. The 31 byte prefix given below lifts it to 1041. Each single
  // name stays under the usual limit of 255 bytes.
  for (int i = 0; i < 5; ++i) long_name /= std::string(200, 'n');
  long_name /= "f.txt";
  file(long_name);
  auto scan = walk_root({}, std::string(30, 'p') + "/");
  ASSERT_TRUE(scan);
  EXPECT_THAT(keys_of(*scan), ElementsAre("good.txt"));
  ASSERT_EQ(scan->problems.size(), 2u);
  // The bad byte is shown as U+FFFD, so the reported path is valid text. This path is absolute,
  // while the one that is too long is reported relative to the root.
  const std::string shown = root().string() + "/caf\xef\xbf\xbd.txt";
  // Breadth first: the file at the top is met before the deep one.
  const NameProblem* invalid = &scan->problems[0];
  const NameProblem* too_long = &scan->problems[1];
  EXPECT_EQ(*invalid, (NameProblem{shown, CoreError::path_rejected(shown, PathRejectedReason::InvalidCharacter,
                                                                   "That file's name is not valid text, so it cannot "
                                                                   "become an object key. Sync left it alone.")}));
  EXPECT_EQ(too_long->path, long_name.string());
  ASSERT_TRUE(std::holds_alternative<CoreError>(too_long->problem));
  EXPECT_EQ(std::get<CoreError>(too_long->problem).kind(), CoreErrorKind::InvalidInput);
}

TEST_F(FolderWalkTest, AFileWhoseKeyCouldNotComeBackDownToItIsAProblem) {
  // Names other systems refuse are ordinary here; a path past the bound of a local path is not
  // one sync could download to again, though its key is short.
  fs::path deep;
  // Fifteen names of 250 bytes with their slashes give 3764 bytes of path. The 222 bytes of the
  // last file then carry the full path past 4000, while the two short names stay well below.
  for (int i = 0; i < 15; ++i) deep /= std::string(250, 'd');
  const std::string far = "x/" + std::string(220, 'f');
  file(deep / "What next?.txt");
  file(deep / "CON");
  file(deep / far);
  ASSERT_GT((root() / deep / far).native().size(), 4000u);
  // The walk starts at the deep folder with an empty prefix. From the usual root the keys
  // themselves would be too long, and that would hide the limit on local paths tested here.
  auto scan = walk(runtime_, root() / deep, clock_, clock_.wall_now(), {}, "");
  ASSERT_TRUE(scan);
  EXPECT_THAT(keys_of(*scan), ElementsAre("CON", "What next?.txt"));
  ASSERT_EQ(scan->problems.size(), 1u);
  EXPECT_EQ(scan->problems[0].path, far);
  ASSERT_TRUE(std::holds_alternative<CoreError>(scan->problems[0].problem));
  const auto* rejected = std::get<CoreError>(scan->problems[0].problem).get_if<errors::PathRejected>();
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->reason, PathRejectedReason::TooLong);
}

TEST_F(FolderWalkTest, ADirectorysNameCountsForEveryFileBelowIt) {
  file("bad\xe9/in.txt");
  file("bad\xe9/deeper/in.txt");
  // Split at the backslash, this directory name holds the segment "~$y", so both files below it
  // are ignored without a problem being reported. "a\b" has no such segment and is kept.
  file("x\\~$y/in.txt");
  file("x\\~$y/deeper/in.txt");
  file("a\\b/in.txt");
  auto scan = walk_root();
  ASSERT_TRUE(scan);
  // A name after a backslash is ignored as a name after a slash is; one that is not text makes
  // every path below it a problem.
  EXPECT_THAT(keys_of(*scan), ElementsAre("a\\b/in.txt"));
  std::vector<std::string> problems;
  for (const NameProblem& problem : scan->problems) problems.push_back(problem.path);
  // Each file below the bad directory gets its own problem, the shallower one first because the
  // walk goes breadth first.
  EXPECT_THAT(problems, ElementsAre(root().string() + "/bad\xef\xbf\xbd/in.txt",
                                    root().string() + "/bad\xef\xbf\xbd/deeper/in.txt"));
}

TEST_F(FolderWalkTest, UnderCaseFoldingTheFirstSpellingIsKeptAndTheOtherCollides) {
  file("Photo.JPG");
  file("photo.jpg");
  auto folded = walk_root({true, false});
  ASSERT_TRUE(folded);
  ASSERT_EQ(folded->entries.size(), 1u);
  // The order in which a directory lists its names is not fixed, so either spelling may be met
  // first. The test takes the one that was kept and expects the other to name it in the collision.
  const std::string kept = folded->entries.begin()->first;
  const std::string other = kept == "Photo.JPG" ? "photo.jpg" : "Photo.JPG";
  EXPECT_THAT(folded->problems, ElementsAre(NameProblem{other, NameCollision{kept}}));

  auto plain = walk_root();
  ASSERT_TRUE(plain);
  EXPECT_THAT(keys_of(*plain), ElementsAre("Photo.JPG", "photo.jpg"));
}

TEST_F(FolderWalkTest, HoldsBackOnlyFilesStampedFromTenSecondsBeforeTheStartToTheEndOfTheWalk) {
  const auto start = clock_.wall_now();
  const std::int64_t s = nanos_of(start);
  constexpr std::int64_t kSec = 1'000'000'000;
  struct Case {
    std::string name;
    std::int64_t mtime;
    bool held;
  };
  // The window is open at its lower end and closed at its upper: exactly ten seconds before the
  // start is kept, one nanosecond later is held, and so is a stamp equal to the end of the walk at
  // s + 5 s. A stamp a day ahead lies past that end and is kept.
  const std::vector<Case> cases = {
      {"three-seconds-before.txt", s - 3 * kSec, true},
      {"just-inside.txt", s - 10 * kSec + 1, true},
      {"exactly-ten-before.txt", s - 10 * kSec, false},
      {"an-hour-before.txt", s - 3600 * kSec, false},
      {"during-the-walk.txt", s + 2 * kSec, true},
      {"at-the-walk-end.txt", s + 5 * kSec, true},
      {"camera-clock-ahead.txt", s + 86400 * kSec, false},
      {"before-1970.txt", -5 * kSec, false},
  };
  for (const Case& c : cases) set_mtime(write(fs::path("root") / c.name, "x"), c.mtime);
  // The walk ends five seconds after the cycle started.
  clock_.set_wall(start + std::chrono::seconds(5));
  auto scan = walk(runtime_, root(), clock_, start);
  ASSERT_TRUE(scan);
  // A held file is missing from the entries but counts as left out, so its absence can be told
  // from a deletion.
  for (const Case& c : cases) {
    EXPECT_EQ(scan->held_back.contains(c.name), c.held) << c.name;
    EXPECT_EQ(scan->entries.contains(c.name), !c.held) << c.name;
    EXPECT_EQ(scan->left_out(c.name), c.held) << c.name;
  }
  // A time before 1970 gives no modification time, yet the file is still an entry.
  EXPECT_FALSE(scan->entries.at("before-1970.txt").modified_nanos());
  EXPECT_EQ(scan->entries.at("an-hour-before.txt").modified_nanos(), s - 3600 * kSec);
}

TEST_F(FolderWalkTest, StopsAtTheDepthLimitAndLeavesTheDeeperTreeOut) {
  fs::path deep;
  // Each of the 40 nested folders holds one file, so the number of entries equals the number of
  // levels walked: 32.
  for (int depth = 1; depth <= 40; ++depth) {
    deep /= "d" + std::to_string(depth);
    file(deep / "f.txt");
  }
  std::expected<LocalScan, CoreError> scan;
  const std::string log = captured_stderr([&] { scan = walk_root(); });
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->entries.size(), 32u);
  EXPECT_EQ(count_lines(log, "stopping a sync folder walk at the depth limit"), 1) << log;
  EXPECT_THAT(log, HasSubstr("depth=33"));
  // Builds "d1/d2/…/d32/", the deepest folder still read.
  std::string at32;
  for (int depth = 1; depth <= 32; ++depth) at32 += "d" + std::to_string(depth) + "/";
  const std::string at33 = at32 + "d33/";
  EXPECT_TRUE(scan->entries.contains(at32 + "f.txt"));
  EXPECT_TRUE(scan->left_out(at33 + "f.txt"));
  EXPECT_TRUE(scan->left_out(at33 + "d34/f.txt"));
  EXPECT_FALSE(scan->left_out(at32 + "f.txt"));
  // Said in the job's log once, for the one folder left out.
  ASSERT_EQ(scan->problems.size(), 1u);
  EXPECT_EQ(scan->problems[0].path, at32 + "d33");
  const auto* error = std::get_if<CoreError>(&scan->problems[0].problem);
  ASSERT_NE(error, nullptr);
  // The error carries the absolute path, while the problem itself is filed under the relative one.
  EXPECT_EQ(*error, CoreError::path_rejected((root() / (at32 + "d33")).native(), PathRejectedReason::TooLong,
                                             "This folder lies more than 32 folders deep inside the sync folder, so "
                                             "sync left it and everything in it alone."));
}

TEST(LocalScanLeftOut, BelowAPartlyReadDirectoryOnlyTheNamesItsListingGaveAreKnown) {
  // Filled by hand, because a listing that breaks off midway is hard to bring about on a real
  // disk. The empty key stands for the root.
  LocalScan scan;
  scan.partly_read["a"] = {"read.txt", "sub"};
  scan.partly_read[""] = {"a", "top.txt"};
  scan.unread.insert("a/sub/shut");
  // Each step of a path is checked against the listing above it. "a/sub/deep/x.txt" is known,
  // since "a" and "sub" were both listed and "a/sub" was not cut short; "a/subx/x.txt" is left out
  // because "subx" was not among the names given for "a".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"top.txt", false},          {"later.txt", true},        {"a/read.txt", false},
      {"a/unread.txt", true},      {"a/sub/deep/x.txt", false}, {"a/subx/x.txt", true},
      {"a/sub/shut/x.txt", true},  {"b/x.txt", true},          {"a", false},
  };
  for (const auto& [path, left_out] : cases) EXPECT_EQ(scan.left_out(path), left_out) << path;
}

TEST_F(FolderWalkTest, AMissingFolderOrOneThatBecameAFileEndsTheWalk) {
  // Nothing has been written yet, so the root does not exist.
  auto missing = walk_root();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::path_rejected(root().string(), PathRejectedReason::Empty,
                                                      "That folder no longer exists."));
  write("root", "now a file");
  auto file_now = walk_root();
  ASSERT_FALSE(file_now);
  EXPECT_EQ(file_now.error(), CoreError::path_rejected(root().string(), PathRejectedReason::OutsideGrant,
                                                       "The folder this job syncs is not a folder any more."));
}

// An unprivileged user cannot list a folder without read permission: the root fails the walk,
// a subdirectory is left out and marked unread.
TEST_F(FolderWalkTest, AnUnreadableRootFailsAndAnUnreadableSubdirectoryIsLeftOut) {
  // With mode 0700 only the owner can enter "closed" and "private". The first is met as a
  // subdirectory, the second is walked as a root of its own.
  file("open/a.txt");
  file("closed/hidden.txt");
  file("closed/inner/deeper.txt");
  fs::permissions(root() / "closed", fs::perms(0700));
  write("private/p.txt", "x");
  fs::permissions(dir_.path() / "private", fs::perms(0700));

  qv::testing::ChildOptions options;
  options.as_nobody = true;
  // The child shares no fixture with this test, so the paths travel in its environment and its log
  // comes back through a file.
  options.env = {{"QV_TEST_ROOT", root().string()}, {"QV_TEST_PRIVATE", (dir_.path() / "private").string()}};
  options.stderr_path = (dir_.path() / "child.log").string();
  EXPECT_EQ(qv::testing::run_helper("SyncWalkAsNobody", options), 0) << read("child.log");
  // One line only: "closed/inner" is never reached, so it is not reported separately.
  EXPECT_EQ(count_lines(read("child.log"), "skipping an unreadable directory inside a sync folder"), 1)
      << read("child.log");
}

}  // namespace
}  // namespace qv::sync::testing

// Runs as user 65534 (see AnUnreadableRootFailsAndAnUnreadableSubdirectoryIsLeftOut).
TEST(Helpers, DISABLED_SyncWalkAsNobody) {
  using namespace qv::sync;
  // The superuser passes permission checks, so as root the folders would be readable and the test
  // would prove nothing.
  ASSERT_NE(::geteuid(), 0u);
  ::setenv("QV_LOG", "warn,quorvane_core=debug", 1);
  ::setenv("NO_COLOR", "1", 1);
  qv::log::init_logging();
  qv::async::Runtime runtime(1, 1);
  qv::async::ManualClock clock;
  clock.advance(std::chrono::hours(2));
  auto scan = qv::sync::testing::walk(runtime, qv::testing::env_or_die("QV_TEST_ROOT"), clock, clock.wall_now());
  ASSERT_TRUE(scan) << qv::core_error_diagnostic(scan.error());
  EXPECT_EQ(qv::sync::testing::keys_of(*scan), std::vector<std::string>{"open/a.txt"});
  // Only the topmost unreadable folder is recorded; left_out covers everything beneath it. The
  // match is by whole path segments, so "closedx" is not affected.
  EXPECT_EQ(scan->unread, (std::set<std::string, std::less<>>{"closed"}));
  EXPECT_TRUE(scan->left_out("closed/hidden.txt"));
  EXPECT_TRUE(scan->left_out("closed/inner/deeper.txt"));
  EXPECT_FALSE(scan->left_out("closedx/a.txt"));
  EXPECT_FALSE(scan->left_out("open/a.txt"));

  auto root = qv::sync::testing::walk(runtime, qv::testing::env_or_die("QV_TEST_PRIVATE"), clock, clock.wall_now());
  ASSERT_FALSE(root);
  // The job then waits for its folder; an access error would read as an account that is not connected.
  EXPECT_EQ(root.error(), qv::CoreError::path_rejected(
                              qv::testing::env_or_die("QV_TEST_PRIVATE"), qv::PathRejectedReason::OutsideGrant,
                              "This sync job's folder is unavailable: Quorvane is not allowed to read it. Nothing has "
                              "been changed on either side, and the job will run again once the folder can be read."));
  runtime.stop();
}
