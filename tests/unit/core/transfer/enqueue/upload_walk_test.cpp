// Gathering an upload's files: the breadth-first walk of picked folders on a real
// tree, links, depth and count bounds, and unreadable entries seen as an unprivileged user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/async/blocking_pool_service.h"
#include "base/async/runtime.h"
#include "core/transfer/enqueue/upload_walk.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/local/upload_walk_folder.h"
#include "tests/support/test_support.h"

namespace qv::transfer {
namespace {

namespace fs = std::filesystem;
using qv::testing::TempDir;
using qv::testing::write_file;

// Puts one runtime, one grant table and one scratch folder behind each test. A test builds a real
// tree in `dir_`, turns paths into grant ids with `grant`, and hands those ids to `gather`.
class UploadWalkTest : public ::testing::Test {
 protected:
  // The pool is attached to the executor before any test can call `gather`.
  UploadWalkTest() { async::attach_blocking_pool(runtime_.executor(), runtime_.blocking_pool()); }
  // The runtime stops in the destructor's body, while the table and the folder still exist.
  // Members are destroyed only afterwards, in reverse order of declaration, so `runtime_` goes
  // last.
  ~UploadWalkTest() override { runtime_.stop(); }

  // Stores the entry in the table directly instead of going through registration, so a test can
  // grant any access to any path. The counter keeps the ids distinct even when one path is granted
  // twice.
  std::string grant(const fs::path& path, GrantAccess access = GrantAccess::Read) {
    GrantEntry e;
    e.grant_id = "g" + std::to_string(grants_.take_counter());
    e.path = path;
    e.is_dir = fs::is_directory(path);
    // A size that none of the test files has, so a result that copied it from the grant would
    // stand out from one measured on disk.
    if (!e.is_dir) e.size = 4242;
    e.access = access;
    return grants_.store(std::move(e)).grant_id;
  }
  // Two results are nested here: the outer one tells whether the runtime finished the task, the
  // inner one is the walk's own answer. Only the inner one is returned, so tests check a single
  // `expected`.
  std::expected<std::vector<UploadCandidate>, CoreError> gather(std::vector<std::string> sources,
                                                                std::string prefix = "up/",
                                                                UploadWalkLimits limits = {}) {
    auto out = runtime_.block_on(gather_upload_candidates(grants_, std::move(sources), std::move(prefix), limits));
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }
  // Keeps the candidates' order, which the breadth-first test relies on.
  static std::vector<std::string> keys_of(const std::vector<UploadCandidate>& candidates) {
    std::vector<std::string> keys;
    for (const auto& c : candidates) keys.push_back(c.key);
    return keys;
  }

  async::Runtime runtime_{1, 2};
  GrantTable grants_;
  TempDir dir_;
};

// Four regular files are spread over three levels, next to two links and a pipe. Following either
// link would add secret.txt, under the link's name, and break the count of four.
TEST_F(UploadWalkTest, FolderFilesComeBeforeTheirSubfoldersAndLinksAreNeverFollowed) {
  const fs::path root = dir_ / "Pictures";
  fs::create_directories(root / "2024" / "deep");
  fs::create_directories(dir_ / "outside");
  write_file(root / "top.txt", "top");
  write_file(root / ".hidden", "h");
  write_file(root / "2024" / "a.jpg", "aaaa");
  write_file(root / "2024" / "deep" / "z.bin", "zz");
  write_file(dir_ / "outside" / "secret.txt", "s");
  fs::create_symlink(dir_ / "outside", root / "link-to-folder");
  fs::create_symlink(dir_ / "outside" / "secret.txt", root / "2024" / "link-to-file");
  // Opening a pipe for reading can block until a writer appears, so an entry like this has to be
  // passed over by its type.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  auto got = gather({grant(root)}, "backup/");
  ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
  std::vector<std::string> keys = keys_of(*got);
  ASSERT_EQ(keys.size(), 4u);
  // Breadth first: both files of the picked folder (in listing order), then level 1, then 2.
  std::vector<std::string> top(keys.begin(), keys.begin() + 2);
  // The order in which a folder lists its entries is unspecified, so the two files of the top
  // level are sorted before comparing. The deeper levels hold one file each and can be checked by
  // position.
  std::ranges::sort(top);
  EXPECT_EQ(top, (std::vector<std::string>{"backup/Pictures/.hidden", "backup/Pictures/top.txt"}));
  EXPECT_EQ(keys[2], "backup/Pictures/2024/a.jpg");
  EXPECT_EQ(keys[3], "backup/Pictures/2024/deep/z.bin");

  const UploadCandidate& a = (*got)[2];
  EXPECT_EQ(a.local_path, root / "2024" / "a.jpg");
  EXPECT_EQ(a.size, 4u);
  ASSERT_TRUE(a.planned.has_value());
  // The expected identity is read from disk on its own, without following links, so it does not
  // depend on the walk's code.
  struct stat st {};
  ASSERT_EQ(::lstat(a.local_path.c_str(), &st), 0);
  EXPECT_EQ(a.planned->file_id, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(a.planned->device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(a.planned->size, 4u);
  // Whole seconds are scaled to nanoseconds before the remainder is added: 2 s and 5 ns give
  // 2,000,000,005. The LL suffix makes the factor a 64-bit number.
  EXPECT_EQ(a.planned->modified_nanos, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
}

TEST_F(UploadWalkTest, PickedFilesTakeTheirNameAndTheirSizeAtEnqueueAndRepeatsAreKept) {
  write_file(dir_ / "notes.txt", "hello");
  const std::string g = grant(dir_ / "notes.txt");  // the grant records 4242 bytes
  // One id given twice yields two candidates with the same key. Nothing merges them, and an empty
  // prefix leaves the bare file name as the key.
  auto got = gather({g, g}, "");
  ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
  ASSERT_EQ(got->size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "notes.txt").c_str(), &st), 0);
  for (const auto& c : *got) {
    EXPECT_EQ(c.key, "notes.txt");
    EXPECT_EQ(c.local_path, dir_ / "notes.txt");
    EXPECT_EQ(c.size, 5u);  // the file as it is now, not the grant's older size
    ASSERT_TRUE(c.planned.has_value());
    EXPECT_EQ(c.planned->size, 5u);
    EXPECT_EQ(c.planned->file_id, static_cast<std::uint64_t>(st.st_ino));
  }
}

// Folders below the limit are left out without an error: 35 files exist, 33 are returned, and the
// request still succeeds.
TEST_F(UploadWalkTest, DepthLimitReadsThirtyTwoLevelsBelowThePickedFolder) {
  const fs::path root = dir_ / "r";
  fs::path level = root;
  // Depth 0 is the picked folder itself and depth 34 the lowest, each with one file "f". Two
  // levels thus lie beyond the limit of 32.
  for (int depth = 0; depth <= 34; ++depth) {
    fs::create_directories(level);
    write_file(level / "f", "x");
    level /= "d";
  }
  auto got = gather({grant(root)});
  ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
  ASSERT_EQ(got->size(), 33u);  // depths 0 to 32
  std::string deepest = "up/r";
  for (int i = 0; i < 32; ++i) deepest += "/d";
  // Breadth-first order puts the deepest file last, so `back()` shows where the walk ended:
  // "up/r", then 32 times "/d", then "/f".
  EXPECT_EQ(got->back().key, deepest + "/f");
}

// One bad source or one bad name refuses the whole request, even when other sources are fine; no
// partial list comes back. Sources that merely hold no files are tolerated as long as another one
// supplies some.
TEST_F(UploadWalkTest, RequestFailsAsAWhole) {
  fs::create_directories(dir_ / "five");
  for (int i = 0; i < 5; ++i) write_file(dir_ / "five" / ("f" + std::to_string(i)), "x");
  fs::create_directories(dir_ / "bad");
  write_file(dir_ / "bad" / "ok.txt", "x");
  // The byte 0xE9 followed by a dot is not valid UTF-8, so this name cannot become a key. Its
  // neighbour ok.txt is valid, which shows that one name is enough to refuse the request.
  write_file(dir_ / "bad" / "caf\xe9.txt", "x");
  fs::create_directories(dir_ / "empty" / "sub");
  fs::create_symlink(dir_ / "five", dir_ / "empty" / "link");
  ASSERT_EQ(::mkfifo((dir_ / "empty" / "pipe").c_str(), 0600), 0);
  write_file(dir_ / "single.txt", "x");

  const std::string five = grant(dir_ / "five");
  const std::string single = grant(dir_ / "single.txt");
  const std::string empty = grant(dir_ / "empty");
  // The same folder as `five`, so the access is the only thing that can cause the refusal.
  const std::string written = grant(dir_ / "five", GrantAccess::Write);
  const std::string bad = grant(dir_ / "bad");

  // The loop tests `files`, then `error`, and otherwise reads `rejected`, so each row fills
  // exactly one of them.
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::uint64_t max;
    std::optional<std::size_t> files;             // success with this many, or
    std::optional<CoreError> error;               // exactly this error, or
    std::optional<PathRejectedReason> rejected;   // a path refusal of this reason
  };
  // The bound is checked when a folder's files are added: single plus five makes 6, over 5, and
  // fails. Two picked files with a bound of 1 still give 2 candidates, since no folder is read.
  const Case cases[] = {
      {"exactly at the bound", {five}, 5, 5, {}, {}},
      {"one over the bound", {five}, 4, {}, CoreError::invalid_input("keys", "That is more than 4 objects. Download a smaller folder at a time."), {}},
      {"picked files count toward the bound", {single, five}, 5, {}, CoreError::invalid_input("keys", "That is more than 5 objects. Download a smaller folder at a time."), {}},
      {"picked files alone are not bounded", {single, single}, 1, 2, {}, {}},
      {"a name that is not UTF-8", {five, bad}, 100, {}, {}, PathRejectedReason::InvalidCharacter},
      {"only folders, links and pipes", {empty}, 100, {}, CoreError::invalid_input("sources", "Those folders contain no files to upload."), {}},
      {"an empty folder among others", {empty, single}, 100, 1, {}, {}},
      {"a grant for writing", {written}, 100, {}, {}, PathRejectedReason::OutsideGrant},
      {"an unknown grant after a good one", {five, "g-none"}, 100, {}, {}, PathRejectedReason::OutsideGrant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix has no trailing slash here, and the depth limit stays at 32 so that only the file
    // bound varies between rows.
    auto got = gather(c.sources, "up", UploadWalkLimits{c.max, 32});
    if (c.files) {
      ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
      EXPECT_EQ(got->size(), *c.files);
    } else if (c.error) {
      ASSERT_FALSE(got.has_value());
      // Compares the whole error, including the message, which quotes the bound in force: 4 in one
      // row and 5 in another.
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_FALSE(got.has_value());
      const auto* rejected = got.error().get_if<errors::PathRejected>();
      ASSERT_NE(rejected, nullptr) << core_error_display(got.error());
      EXPECT_EQ(rejected->reason, *c.rejected);
    }
  }
}

// What the walk found stays what it lists: a folder swapped for a link or for another folder
// after it was found is not read.
TEST(UploadWalkFolder, AFolderReplacedSinceItWasFoundIsNotRead) {
  TempDir dir;
  fs::create_directories(dir / "found");
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere" / "secret", "s");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "found").c_str(), &st), 0);
  // Device and inode number together identify a folder independently of its path, so a replacement
  // under the same name can be told apart.
  const FolderIdentity found{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};

  // The control case: with the folder untouched, the identity matches and the read succeeds with
  // no entries. The failures below therefore come from the swap.
  auto same = read_upload_folder(dir / "found", found, 10);
  ASSERT_TRUE(same.has_value()) << same.error().text;
  EXPECT_TRUE(same->entries.empty());

  // Renaming keeps the original folder alive, so its inode number stays in use and the folder
  // created later under the old name cannot receive it. Deleting it instead could let the two
  // identities coincide.
  fs::rename(dir / "found", dir / "moved");
  fs::create_symlink(dir / "elsewhere", dir / "found");
  // The link is refused with and without an expected identity, so the refusal does not depend on
  // comparing inodes.
  for (const auto& identity : {std::optional<FolderIdentity>(found), std::optional<FolderIdentity>()}) {
    auto linked = read_upload_folder(dir / "found", identity, 10);
    ASSERT_FALSE(linked.has_value()) << "a link in the folder's place was followed";
    // O_NOFOLLOW with O_DIRECTORY: a link reads as not a folder.
    EXPECT_EQ(linked.error().code, std::error_code(ENOTDIR, std::generic_category()));
  }

  // Removes the link itself; the folder it points to stays.
  fs::remove(dir / "found");
  fs::create_directories(dir / "found");
  write_file(dir / "found" / "other", "o");
  auto other = read_upload_folder(dir / "found", found, 10);
  ASSERT_FALSE(other.has_value()) << "another folder in its place was read";
  // A real folder with another identity is reported as if the one that was found no longer
  // existed.
  EXPECT_EQ(other.error().code, std::error_code(ENOENT, std::generic_category()));
}

// Reading ends early instead of collecting a huge folder in full. No identity is passed, so
// whichever folder is at the path is accepted.
TEST(UploadWalkFolder, ListingStopsOnceOverTheFileBudget) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) write_file(dir / ("f" + std::to_string(i)), "x");
  auto read = read_upload_folder(dir.path(), std::nullopt, 2);
  ASSERT_TRUE(read.has_value()) << read.error().text;
  // With a budget of 2 and five files, the listing ends at 2 + 1 = 3 entries. The extra one is
  // what shows that the budget was exceeded.
  EXPECT_EQ(read->entries.size(), 3u);
  for (const auto& e : read->entries) EXPECT_EQ(e.kind, EntryKind::File);
}

// An unprivileged user may list a folder without search permission but not read its entries'
// metadata, and may not list a folder without read permission at all.
TEST_F(UploadWalkTest, UnreadableEntriesAreSkippedAndAnUnlistableFolderFails) {
  const fs::path root = dir_ / "tree";
  fs::create_directories(root / "mixed" / "listable-only");
  fs::create_directories(root / "closed");
  write_file(root / "mixed" / "ok.txt", "x");
  write_file(root / "mixed" / "listable-only" / "hidden-meta.txt", "x");
  write_file(root / "closed" / "c.txt", "x");
  // Mode 0444 allows listing names but not reaching the entries behind them, while 0000 on the
  // other folder forbids even the listing. The files go in first because these modes would stop an
  // unprivileged owner from adding them.
  fs::permissions(root / "mixed" / "listable-only", fs::perms(0444));
  fs::permissions(root / "closed", fs::perms(0000));

  qv::testing::ChildOptions options;
  // Root bypasses these permission bits, so the walk has to run in a child process under another
  // user. The tree's path travels to it in the environment.
  options.as_nobody = true;
  options.env = {{"QV_TEST_ROOT", root.string()}};
  // A non-fatal check, so the modes are restored below even when the helper fails. Without that,
  // an unprivileged owner could not clear the closed folders.
  EXPECT_EQ(qv::testing::run_helper("UploadWalkAsNobody", options), 0);
  fs::permissions(root / "mixed" / "listable-only", fs::perms(0755));
  fs::permissions(root / "closed", fs::perms(0755));
}

}  // namespace
}  // namespace qv::transfer

// Runs as user 65534 (see UnreadableEntriesAreSkippedAndAnUnlistableFolderFails).
TEST(Helpers, DISABLED_UploadWalkAsNobody) {
  namespace fs = std::filesystem;
  using namespace qv::transfer;
  // As root every folder would be readable and the checks below would test something else.
  ASSERT_NE(::geteuid(), 0u);
  const fs::path root = qv::testing::env_or_die("QV_TEST_ROOT");
  qv::async::Runtime runtime(1, 1);
  qv::async::attach_blocking_pool(runtime.executor(), runtime.blocking_pool());
  GrantTable grants;
  // Marks each path as a folder without looking at the disk.
  auto add = [&](const fs::path& path) {
    GrantEntry e{"g" + std::to_string(grants.take_counter()), path, true, std::nullopt, GrantAccess::Read};
    return grants.store(std::move(e)).grant_id;
  };
  const std::string mixed = add(root / "mixed");
  const std::string listable = add(root / "mixed" / "listable-only");
  const std::string closed = add(root / "closed");

  // The entry whose metadata cannot be read is skipped; the rest goes ahead.
  auto some = runtime.block_on(gather_upload_candidates(grants, {mixed}, "", {}));
  ASSERT_TRUE(some.has_value());
  ASSERT_TRUE(some->has_value()) << qv::core_error_display(some->error());
  // Only ok.txt remains. The walk also enters listable-only, sees the name hidden-meta.txt there,
  // and skips it because its metadata cannot be read.
  ASSERT_EQ((*some)->size(), 1u);
  EXPECT_EQ((*some)->front().key, "mixed/ok.txt");

  // Alone, the folder whose entries cannot be read holds nothing to upload.
  auto only = runtime.block_on(gather_upload_candidates(grants, {listable}, "", {}));
  ASSERT_TRUE(only.has_value());
  ASSERT_FALSE(only->has_value());
  EXPECT_EQ(only->error(), qv::CoreError::invalid_input("sources", "Those folders contain no files to upload."));

  // Unlike an unreadable entry, a folder that cannot be listed is an error: the walk cannot tell
  // what it would leave out.
  auto failed = runtime.block_on(gather_upload_candidates(grants, {closed}, "", {}));
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error(), qv::CoreError::access_denied("The app is not allowed to read that folder."));

  // The closed folder found inside the walk fails the request just the same.
  const std::string whole = add(root);
  // The root can be listed and mixed/ok.txt is a usable file, yet the closed subfolder still turns
  // the whole request into a refusal.
  auto inside = runtime.block_on(gather_upload_candidates(grants, {whole}, "", {}));
  ASSERT_TRUE(inside.has_value());
  ASSERT_FALSE(inside->has_value());
  EXPECT_EQ(inside->error(), qv::CoreError::access_denied("The app is not allowed to read that folder."));
  runtime.stop();
}
