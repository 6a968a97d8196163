/*
 * Registers real folders, files, links, pipes and sockets from a scratch directory and checks
 * either the stored entry or the exact error. An entry keeps the raw path that later resolves by
 * grant id, while the record made from it carries text fit to show. Refusals must leave the table
 * empty. The permission case runs this same test binary again as another user, because root is not
 * stopped by file modes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tests/unit/core/transfer/grants/grants_fixture.h"

namespace qv::transfer::testing {
namespace {

using RegisterTest = GrantsTest;

TEST_F(RegisterTest, FoldersFilesAndEmptyFilesCarryTheirSizes) {
  struct Case {
    std::string name;
    fs::path path;
    bool is_dir;
    // Unset for a folder, which must stay distinct from the 0 of an empty file.
    std::optional<std::uint64_t> size;
  };
  const std::vector<Case> cases = {
      {"folder", make_dir("folder"), true, std::nullopt},
      {"file", write_file("five.bin", "12345"), false, 5},
      {"empty file", write_file("empty", ""), false, 0},
  };
  for (const Case& c : cases) {
    auto entry = grant(c.path, GrantAccess::Read);
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->path, c.path) << c.name;
    EXPECT_EQ(entry->is_dir, c.is_dir) << c.name;
    EXPECT_EQ(entry->size, c.size) << c.name;
    EXPECT_EQ(entry->access, GrantAccess::Read) << c.name;
    EXPECT_EQ(grant_record(*entry).size, c.size) << c.name;
  }
}

TEST_F(RegisterTest, PathsAreCanonical) {
  const fs::path folder = make_dir("real/inner");
  // The detour through "." and ".." leads back to real/inner, so the stored path must equal the
  // plain one.
  auto entry = grant(dir_ / "real" / "." / ".." / "real" / "inner", GrantAccess::Read);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->path, folder);
}

TEST_F(RegisterTest, ALinkToAFolderIsADestinationAndGrantsItsTarget) {
  const fs::path target = make_dir("target");
  // The entry holds the target's path rather than the link's, so pointing the link elsewhere later
  // does not change what was granted.
  fs::create_directory_symlink(target, dir_ / "link");
  auto entry = grant(dir_ / "link", GrantAccess::Write);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->path, target);
  EXPECT_TRUE(entry->is_dir);
  EXPECT_EQ(entry->access, GrantAccess::Write);
}

TEST_F(RegisterTest, FolderAccessesRefuseFilesAndStoreNothing) {
  const fs::path file = write_file("f.txt", "x");
  const std::vector<std::pair<GrantAccess, CoreError>> cases = {
      {GrantAccess::Write, CoreError::invalid_input("destination", "A download destination must be a folder.")},
      {GrantAccess::Sync, CoreError::invalid_input("folder", "A sync folder must be a folder.")},
  };
  for (const auto& [access, expected] : cases) {
    auto entry = grant(file, access);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), expected);
  }
  EXPECT_EQ(table_->size(), 0u);
}

TEST_F(RegisterTest, AnUploadSourceThatIsNeitherAFileNorAFolderIsRefusedAndStoresNothing) {
  const fs::path fifo = dir_ / "pipe";
  // Nobody opens the other end of the pipe, so a plain blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = dir_ / "sock";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array: snprintf stays inside it and ends the string, but the scratch
  // path must fit, or the socket would be bound under a cut-off name.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The type that counts is the target's, so a link to a pipe is refused just like the pipe.
  fs::create_symlink(fifo, dir_ / "link-to-pipe");
  const CoreError refused = CoreError::invalid_input(
      "source", "That is not a regular file or a folder (it is a device, a pipe or a socket), so it cannot be "
                "uploaded.");
  for (const fs::path& path : {fifo, socket_path, dir_ / "link-to-pipe", fs::path("/dev/null")}) {
    auto entry = grant(path, GrantAccess::Read);
    ASSERT_FALSE(entry) << path;
    EXPECT_EQ(entry.error(), refused) << path;
  }
  ::close(sock);
  EXPECT_EQ(table_->size(), 0u);
}

TEST_F(RegisterTest, AMissingPathIsRefusedWithTheGivenPathAndOneWarn) {
  // "gone" does not exist and the ".." stays in the path, so the error shows whether it reports
  // the path as given or a tidied form.
  const fs::path missing = dir_ / "gone" / ".." / "missing.txt";
  ::testing::internal::CaptureStderr();
  auto entry = grant(missing, GrantAccess::Write);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), CoreError::path_rejected(missing.string(), PathRejectedReason::Empty,
                                                    "That file or folder could not be opened."));
  EXPECT_EQ(count_lines(err, "a picked path could not be resolved"), 1) << err;
  EXPECT_THAT(err, ::testing::HasSubstr("err=No such file or directory"));
  EXPECT_EQ(table_->size(), 0u);
}

TEST_F(RegisterTest, InvalidUtf8IsShownWithReplacementsButResolvesToTheRawBytes) {
  // Neither \xe9 followed by "-" nor \xff is valid UTF-8, yet both are legal bytes in a Linux file
  // name. In the record each bad byte becomes one U+FFFD, the bytes ef bf bd.
  const std::string raw_name = "caf\xe9-\xff.txt";
  const fs::path file = write_file(raw_name, "hi");
  auto entry = grant(file, GrantAccess::Read);
  ASSERT_TRUE(entry);
  const Grant record = grant_record(*entry);
  EXPECT_EQ(record.path, dir_.string() + "/caf\xef\xbf\xbd-\xef\xbf\xbd.txt");
  auto resolved = resolve_grant(*table_, entry->grant_id, GrantAccess::Read);
  ASSERT_TRUE(resolved);
  // The shown text names a file that does not exist, so resolving has to go by the id to the raw
  // bytes and not by the record's path.
  EXPECT_EQ(resolved->path.native(), dir_.native() + "/" + raw_name);
  EXPECT_TRUE(fs::exists(resolved->path));
}

TEST_F(RegisterTest, AMissingInvalidUtf8PathIsReportedAsText) {
  auto entry = grant(dir_ / "no\xff", GrantAccess::Read);
  ASSERT_FALSE(entry);
  const auto* rejected = entry.error().get_if<errors::PathRejected>();
  ASSERT_NE(rejected, nullptr);
  // Error keys are text too and get the same replacement, here one U+FFFD for the \xff.
  EXPECT_EQ(rejected->key, dir_.string() + "/no\xef\xbf\xbd");
}

// Run as an unprivileged user by the test below.
TEST_F(RegisterTest, DISABLED_UnprivilegedChild) {
  // The path comes through the environment because this runs in a separate process. Without it the
  // test skips, so running all disabled tests by hand does not fail.
  const char* path = std::getenv("QV_GRANTS_UNREADABLE");
  if (path == nullptr) GTEST_SKIP() << "run by UnreadableToAnUnprivilegedUser";
  auto entry = grant(path, GrantAccess::Read);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), CoreError::path_rejected(path, PathRejectedReason::Empty,
                                                    "That file or folder could not be opened."));
}

TEST_F(RegisterTest, UnreadableToAnUnprivilegedUser) {
  // Only root can switch to another user, and as root itself the locked folder would open without
  // trouble.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // A world-readable scratch folder holding one folder only its owner (root) may enter.
  const fs::path outer = fs::temp_directory_path() / ("qv-grants-nobody-" + std::to_string(::getpid()));
  fs::remove_all(outer);
  fs::create_directories(outer / "locked");
  // The child must be able to pass through the outer folder, so that the refusal comes from
  // "locked" alone.
  fs::permissions(outer, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(outer / "locked", fs::perms::owner_all);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts.
  std::ofstream(outer / "locked" / "secret.txt") << "x";
  const fs::path secret = outer / "locked" / "secret.txt";

  // Resolved here because inside the shell command /proc/self would refer to another process.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Dropping the supplementary groups keeps root's group rights from reaching the child. Standard
  // error is merged into the pipe, since popen reads only standard output and the checks below
  // also look for the logged warning.
  const std::string command = "QV_GRANTS_UNREADABLE='" + secret.string() +
                              "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                              "' --gtest_also_run_disabled_tests --gtest_filter=RegisterTest.DISABLED_UnprivilegedChild 2>&1";
  std::string output;
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
  // Waits for the child to end, so the removal that follows cannot take the file away while it is
  // being tested.
  const int status = ::pclose(child);
  fs::remove_all(outer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // A skipped test also exits with 0, so the status alone would not show that the child did its
  // check; a skip is not counted as passed.
  EXPECT_THAT(output, ::testing::HasSubstr("[  PASSED  ] 1 test.")) << output;
  EXPECT_THAT(output, ::testing::HasSubstr("a picked path could not be resolved")) << output;
  EXPECT_THAT(output, ::testing::HasSubstr("err=Permission denied")) << output;
}

}  // namespace
}  // namespace qv::transfer::testing
