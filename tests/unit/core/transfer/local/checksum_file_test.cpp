// Checksumming local files: block boundaries, a sparse file past 4 GiB against the Python
// reference, and the user texts of files that cannot be read.
#include "core/transfer/local/checksum_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "base/async/blocking_pool_service.h"
#include "base/async/runtime.h"
#include "tests/support/test_support.h"
#include "tests/unit/platform/checksum/checksum_oracle.h"

namespace qv::transfer {
namespace {

namespace fs = std::filesystem;
using checksum::testing::pattern;

constexpr std::array kKinds = {ChecksumKind::CRC32, ChecksumKind::CRC32C, ChecksumKind::CRC64NVME, ChecksumKind::SHA256};

class ChecksumFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool is attached to the executor before any checksum is started; the helper at the end
    // of the file does the same for its own runtime.
    async::attach_blocking_pool(runtime_.executor(), runtime_.blocking_pool());
    // Process id and test name keep tests that run at the same time in separate folders. The
    // remove_all below clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("qv-checksum-file-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::expected<std::string, CoreError> checksum(const fs::path& path, ChecksumKind kind) {
    // Two results are nested here: the outer one tells whether the runtime finished the task, the
    // inner one is the checksum or its error. They are flattened so that tests can compare a
    // single value.
    auto result = runtime_.block_on(checksum_file(path, kind));
    if (!result) return std::unexpected(CoreError::internal("the runtime stopped"));
    return std::move(*result);
  }

  fs::path dir_;
  async::Runtime runtime_{2, 2};
};

// The expected value for the smaller files: all bytes are in memory and go through a single
// update, so no reading or splitting into blocks is involved.
std::string in_one_call(ChecksumKind kind, std::span<const std::uint8_t> bytes) {
  ChecksumState state(kind);
  checksum_update(state, bytes);
  return checksum_finish(std::move(state));
}

TEST_F(ChecksumFileTest, FilesAroundTheBufferSizeMatchOneUpdate) {
  // An empty file, exactly one buffer, one byte more than a buffer, and a length 7 bytes short of
  // three buffers, so that the last block is a partial one.
  for (std::size_t size : {std::size_t{0}, kChecksumFileBuffer, kChecksumFileBuffer + 1, 3 * kChecksumFileBuffer - 7}) {
    const std::vector<std::uint8_t> bytes = pattern(1, size);
    const fs::path path = dir_ / ("f" + std::to_string(size));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is checksummed.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    for (ChecksumKind kind : kKinds) {
      // An expected compares equal to a plain string only when it holds a value, so an error fails
      // the test here too.
      EXPECT_EQ(checksum(path, kind), in_one_call(kind, bytes)) << checksum_kind_name(kind) << " size " << size;
    }
  }
}

// A held descriptor is read from the file's start whatever its offset, to the end whatever the
// size it was given (which only sizes the buffer), across several jobs' worth of reads.
TEST_F(ChecksumFileTest, AnOpenFileIsReadWholeWhateverItsOffsetAndSize) {
  struct Case {
    std::size_t size;
    std::uint64_t told;
  };
  // The told size is right in the first two cases, far too small for 4099 bytes told as 100, and
  // too large in the last, where a little over one buffer is announced as five.
  for (const Case c : {Case{0, 0}, Case{4096, 4096}, Case{4099, 100}, Case{3 * kChecksumFileBuffer - 7, 1 << 16},
                       Case{kChecksumFileBuffer + 1, 5 * kChecksumFileBuffer}}) {
    const std::vector<std::uint8_t> bytes = pattern(2, c.size);
    const fs::path path = dir_ / ("held" + std::to_string(c.size));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(c.size));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The offset is moved to the end, where a plain read() would return nothing, so a checksum
    // that relied on the current offset would be that of an empty file.
    ASSERT_GE(::lseek(fd, 0, SEEK_END), 0);
    // Both kinds below share this one descriptor, so the second run also shows that the first left
    // nothing behind that matters.
    auto held = std::make_shared<file::UniqueFd>(fd);
    for (ChecksumKind kind : {ChecksumKind::CRC32, ChecksumKind::SHA256}) {
      auto result = runtime_.block_on(checksum_open_file(held, path, kind, c.told));
      ASSERT_TRUE(result) << "the runtime stopped";
      EXPECT_EQ(*result, in_one_call(kind, bytes)) << checksum_kind_name(kind) << " size " << c.size << " told " << c.told;
    }
  }
}

TEST_F(ChecksumFileTest, FilesThatCannotBeReadGiveTheirUserText) {
  // Opening fails: the file is gone.
  const auto missing = checksum(dir_ / "missing", ChecksumKind::CRC32);
  ASSERT_FALSE(missing);
  // The error for a missing file carries the full path and the reason Empty, along with the text
  // shown to the user.
  EXPECT_EQ(missing.error(), CoreError::path_rejected((dir_ / "missing").string(), PathRejectedReason::Empty,
                                                      "That file no longer exists."));
  // Opening works, reading fails: a folder.
  const auto folder = checksum(dir_, ChecksumKind::SHA256);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), CoreError::internal("A local file could not be read."));
}

// Root reads every file, so the refusal is seen by a child running as an unprivileged user.
TEST_F(ChecksumFileTest, FileTheUserMayNotReadGivesAccessDenied) {
  const fs::path path = dir_ / "private";
  std::ofstream(path) << "secret";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  // The folder is opened to everyone for listing and passing through, so the child can reach the
  // file and the refusal comes from the file's own owner-only mode.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // The path travels in the environment because the helper is a separate process. Its exit status
  // of 0 means that the assertions in ChecksumAsNobody held.
  EXPECT_EQ(qv::testing::run_helper("ChecksumAsNobody", {.as_nobody = true, .env = {{"QV_TEST_FILE", path.string()}}}), 0);
}

// Head bytes, a hole past 4 GiB and tail bytes; the hole reads as zeros.
TEST_F(ChecksumFileTest, SparseFileOverFourGibMatchesTheReference) {
  // 4294967296 + 4099 = 4294971395 bytes. With head and tail the file has 4294973172 bytes, so a
  // length kept in 32 bits would wrap to 5876 and give a different checksum.
  constexpr std::uint64_t kHole = (std::uint64_t{1} << 32) + 4099;
  const std::vector<std::uint8_t> head = pattern(0, 1000);
  const std::vector<std::uint8_t> tail = pattern(1000, 777);
  const fs::path path = dir_ / "sparse";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // The tail is written at offset 4294972395, beyond the end of the file. The skipped range
    // needs no data written to it, and on file systems with sparse files it takes up almost no
    // disk space.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + kHole)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  nlohmann::json cases = nlohmann::json::array();
  // The content is described to the reference as parts in file order, which spares the test from
  // holding over 4 GiB in memory as in_one_call() would need.
  cases.push_back({{"id", "sparse"},
                   {"parts", {checksum::testing::pattern_part(0, 1000), checksum::testing::zeros_part(kHole),
                              checksum::testing::pattern_part(1000, 777)}}});
  std::string error;
  const nlohmann::json answers = checksum::testing::run_checksum_oracle(cases, error);
  ASSERT_TRUE(error.empty()) << error;
  for (ChecksumKind kind : kKinds) {
    const std::string name(checksum_kind_name(kind));
    EXPECT_EQ(checksum(path, kind), answers["sparse"][name].get<std::string>()) << name;
  }
}

}  // namespace
}  // namespace qv::transfer

// Runs as user 65534 (see FileTheUserMayNotReadGivesAccessDenied).
TEST(Helpers, DISABLED_ChecksumAsNobody) {
  // Root passes the permission check on reading, so under root the refusal expected below would
  // not occur. The DISABLED_ prefix keeps this test out of ordinary runs.
  ASSERT_NE(::geteuid(), 0u);
  qv::async::Runtime runtime(1, 1);
  qv::async::attach_blocking_pool(runtime.executor(), runtime.blocking_pool());
  auto result = runtime.block_on(qv::transfer::checksum_file(qv::testing::env_or_die("QV_TEST_FILE"),
                                                             qv::transfer::ChecksumKind::CRC32));
  ASSERT_TRUE(result.has_value());
  // The outer result must hold a value, since the runtime has to finish the task; it is the inner
  // one, from checksum_file, that must be an error.
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), qv::CoreError::access_denied("The app is not allowed to read that file."));
}
