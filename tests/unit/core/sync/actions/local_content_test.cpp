/*
 * Checks the functions that hash local files for sync: plain digests, multipart ETags, checksum
 * matches, and reads that are tied to a view of the file taken before or around them. Each test
 * writes real files into the fixture's directory and runs the operation to its end on a small
 * runtime. Results come in layers: the outer one is empty when the runtime gives no answer, the
 * inner one holds a value or a CoreError. Where a path may have been replaced, some functions
 * report an error and others a value with empty fields, and the tests pin down which. The last
 * test is a helper body run in a child process under another user.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/async/runtime.h"
#include "core/sync/actions/local_content.h"
#include "core/transfer/local/file_snapshot.h"
#include "platform/crypto/crypto.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"

namespace qv::sync::testing {

// Folds the two layers into one, so callers check a single expected. A runtime that gave no answer
// becomes an internal error whose text differs from that of a failed read.
std::expected<LocalContent, CoreError> read_content(async::Runtime& runtime, const fs::path& path) {
  auto out = runtime.block_on(read_local_content(path));
  if (!out) return std::unexpected(CoreError::internal("the runtime stopped"));
  return std::move(*out);
}

namespace {

class LocalContentTest : public CycleTest {
 protected:
  // The runtime must stop before the members and the base class are destroyed, which happens after
  // this body.
  ~LocalContentTest() override { runtime_.stop(); }
  async::Runtime runtime_{1, 2};
};

TEST_F(LocalContentTest, BothDigestsOfTheWholeFileInOnePass) {
  // SHA-256 is kept in Base64 and MD5 in lower-case hex. The empty file has digests too: those of
  // zero bytes, not empty strings.
  const std::vector<std::pair<std::string, LocalContent>> known = {
      {"", {"47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", "d41d8cd98f00b204e9800998ecf8427e"}},
      {"abc", {"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", "900150983cd24fb0d6963f7d28e17f72"}},
  };
  for (const auto& [bytes, digests] : known) EXPECT_EQ(read_content(runtime_, write("known", bytes)).value(), digests);

  // Around the buffer and the reads one blocking job makes.
  for (std::size_t size : {std::size_t{4096}, (std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                           (std::size_t{1} << 20) + 1, (std::size_t{17} << 20) + 3}) {
    std::string bytes(size, '\0');
    // The 256-byte pattern shifts by one every 4093 bytes, so neighbouring blocks of 4 KiB or 1
    // MiB are not identical, and a buffer that is skipped, repeated or swapped alters the digests.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
    const LocalContent content = read_content(runtime_, write("big", bytes)).value();
    EXPECT_EQ(content.sha256, aws::base64(aws::sha256(bytes))) << size;
    EXPECT_EQ(content.md5, aws::hex_lower(aws::md5(bytes))) << size;
    // 32 bytes in Base64 take 44 characters, padding included.
    EXPECT_EQ(content.sha256.size(), 44u);
  }
}

TEST_F(LocalContentTest, TheMultipartEtagOfAFileIsTheMd5OfItsPartsMd5s) {
  // An independent model of the rule S3 uses: the raw 16-byte digests of the parts are joined,
  // hashed once more, and the number of parts is appended.
  const auto expected = [](const std::string& bytes, std::size_t part) {
    std::string digests;
    std::size_t parts = 0;
    // The parts == 0 test lets an empty file count as one empty part, so its ETag ends in -1. With
    // 12 bytes in parts of 5, at takes 0, 5 and 10, the last part has 2 bytes and the suffix is
    // -3; 10 bytes end exactly on a boundary and give -2, with no empty third part.
    for (std::size_t at = 0; at < bytes.size() || parts == 0; at += part, ++parts) {
      const auto d = aws::md5(std::string_view(bytes).substr(at, std::min(part, bytes.size() - at)));
      digests.append(reinterpret_cast<const char*>(d.data()), d.size());
    }
    return aws::hex_lower(aws::md5(digests)) + "-" + std::to_string(parts);
  };
  const std::size_t mib = std::size_t{1} << 20;
  // Parts smaller than, equal to and larger than the buffer, ending on and off their boundary.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 5}, {12, 5}, {10, 5}, {1, 5}, {3 * mib, mib}, {3 * mib + 1, mib}, {5 * mib / 2 + 7, 3 * mib / 2},
      {(17 * mib) + 3, 5 * mib}, {4 * mib - 1, 8 * mib}};
  for (const auto& [size, part] : cases) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 4099) & 0xff);
    const fs::path file = write("parts", bytes);
    auto got = runtime_.block_on(local_multipart_etag(file, part));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value(), expected(bytes, part)) << size << " in parts of " << part;
  }
  // The target is a readable file, so only a refusal to follow the link explains the missing
  // value.
  fs::create_symlink(write("target.txt", "secret"), dir_.path() / "link.txt");
  auto linked = runtime_.block_on(local_multipart_etag(dir_.path() / "link.txt", 5));
  ASSERT_TRUE(linked);
  EXPECT_FALSE(linked->has_value());
}

TEST_F(LocalContentTest, AMissingPathADirectoryAndALinkAreRefused) {
  const fs::path missing = dir_.path() / "gone.txt";
  // A vanished file gets its own error with the path in it, so a caller can tell it from the
  // general read failure that a folder or a link gives.
  EXPECT_EQ(read_content(runtime_, missing).error(),
            CoreError::path_rejected(missing.string(), PathRejectedReason::Empty, "That file no longer exists."));
  fs::create_directories(dir_.path() / "folder");
  EXPECT_EQ(read_content(runtime_, dir_.path() / "folder").error(), CoreError::internal("A local file could not be read."));
  // A file swapped for a link is not read in its place.
  fs::create_symlink(write("target.txt", "secret"), dir_.path() / "link.txt");
  EXPECT_EQ(read_content(runtime_, dir_.path() / "link.txt").error(), CoreError::internal("A local file could not be read."));
}

TEST_F(LocalContentTest, TheContentIsReadOnlyFromTheFileThePlanSaw) {
  struct stat st {};
  // Uses lstat and not stat, so that a link is described as itself and never as its target.
  auto seen = [&](const fs::path& path) {
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return transfer::snapshot_of(st);
  };
  enum class Change { None, Grown, ReplacedAlike, Link, Folder, Gone };
  for (const Change change : {Change::None, Change::Grown, Change::ReplacedAlike, Change::Link, Change::Folder,
                              Change::Gone}) {
    SCOPED_TRACE(::testing::Message() << "change " << int(change));
    // Earlier rounds leave a link, a folder or a second file here, and each round needs a plain
    // file to start from.
    fs::remove_all(dir_.path() / "f");
    const fs::path path = write("f/a.txt", "abc");
    const transfer::SourceSnapshot planned = seen(path);
    switch (change) {
      case Change::None: break;
      case Change::Grown: write("f/a.txt", "abcd"); break;
      // Rename puts a different file under the same name. Since size and modification time are
      // then made equal, only the snapshot's other facts can tell the two apart.
      case Change::ReplacedAlike: {
        // Same size and time, another file.
        write("f/b.txt", "xyz");
        fs::rename(dir_.path() / "f/b.txt", path);
        // The time is split into seconds and the remaining nanoseconds: 1,500,000,000 becomes 1
        // and 500,000,000. UTIME_OMIT leaves the access time alone.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {*planned.modified_nanos / 1'000'000'000,
                                                            *planned.modified_nanos % 1'000'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
      }
      // The link leads to the very file that was planned, with the same bytes, and is still not
      // accepted in its place.
      case Change::Link:
        fs::rename(path, dir_.path() / "f/elsewhere.txt");
        fs::create_symlink(dir_.path() / "f/elsewhere.txt", path);
        break;
      case Change::Folder:
        fs::remove(path);
        fs::create_directories(path);
        break;
      case Change::Gone: fs::remove(path); break;
    }
    auto out = runtime_.block_on(read_content_if_unchanged(path, planned));
    ASSERT_TRUE(out);
    // A changed or missing file is an ordinary answer here, not an error; read_local_content, by
    // contrast, fails for a missing path.
    ASSERT_TRUE(*out) << core_error_diagnostic(out->error());
    const CheckedContent& checked = **out;
    switch (change) {
      case Change::None:
        EXPECT_EQ(checked.now, planned);
        EXPECT_EQ(checked.content,
                  (LocalContent{"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", "900150983cd24fb0d6963f7d28e17f72"}));
        break;
      case Change::Grown:
      case Change::ReplacedAlike:
        // The snapshot returned is the present one, so a caller learns what now stands at the path
        // without being given digests for it.
        EXPECT_EQ(checked.now, seen(path));
        EXPECT_FALSE(checked.content);
        break;
      case Change::Link:
      case Change::Folder:
      case Change::Gone:
        // An empty snapshot means that no regular file is there, whether the path is gone or holds
        // something else.
        EXPECT_EQ(checked.now, std::nullopt);
        EXPECT_FALSE(checked.content);
        break;
    }
  }
}

// The bytes come back with the digests only for a whole file within the bound, so what the
// caller sends is exactly what the digests describe.
TEST_F(LocalContentTest, AFileWithinTheBoundComesBackWithTheBytesItsDigestsDescribe) {
  struct Row {
    std::size_t size;
    std::uint64_t keep_up_to;
    bool kept;
  };
  // The bound is inclusive: 4096 bytes are kept under a bound of 4096, 4097 are not, and a bound
  // of 0 keeps nothing of a 3-byte file. The last row passes 1 MiB, so the kept bytes also have to
  // survive a longer read.
  const Row rows[] = {{0, 4096, true}, {3, 4096, true}, {4096, 4096, true}, {4097, 4096, false}, {3, 0, false},
                      {(std::size_t{1} << 20) + 5, (std::uint64_t{1} << 21), true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "size " << row.size << " bound " << row.keep_up_to);
    std::string bytes(row.size, '\0');
    for (std::size_t i = 0; i < row.size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    const fs::path path = write("kept.bin", bytes);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    auto out = runtime_.block_on(read_content_if_unchanged(path, transfer::snapshot_of(st), row.keep_up_to));
    ASSERT_TRUE(out);
    ASSERT_TRUE(*out) << core_error_diagnostic(out->error());
    const CheckedContent& checked = **out;
    // The bound limits only the returned bytes; the digests are there in every row.
    ASSERT_TRUE(checked.content);
    EXPECT_EQ(*checked.content, read_content(runtime_, path).value());
    if (row.kept) {
      // For an empty file this is a pointer to an empty string, which differs from the null that
      // means "not kept".
      ASSERT_NE(checked.bytes, nullptr);
      EXPECT_EQ(*checked.bytes, bytes);
    } else {
      EXPECT_EQ(checked.bytes, nullptr);
    }
  }

}

// The look after the read is taken once the read has reached the end, so a file that grows
// while it is read shows the growth; nothing but a regular file at the path is read.
TEST_F(LocalContentTest, TheLooksAroundAReadShowTheFileBeforeItAndAfterItsEnd) {
  struct stat st {};
  auto seen = [&](const fs::path& path) {
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return transfer::snapshot_of(st);
  };
  // Around the reads one blocking job makes.
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, (std::size_t{17} << 20) + 3}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 4091) & 0xff);
    const fs::path path = write("still.bin", bytes);
    auto out = runtime_.block_on(read_content_between_looks(path));
    ASSERT_TRUE(out);
    ASSERT_TRUE(*out) << core_error_diagnostic(out->error());
    EXPECT_EQ((*out)->before, seen(path));
    EXPECT_EQ((*out)->after, seen(path));
    EXPECT_EQ((*out)->content, read_content(runtime_, path).value());
  }

  fs::create_directories(dir_.path() / "folder");
  fs::create_symlink(write("target.txt", "secret"), dir_.path() / "link.txt");
  for (const char* name : {"gone.txt", "folder", "link.txt"}) {
    SCOPED_TRACE(name);
    auto out = runtime_.block_on(read_content_between_looks(dir_.path() / name));
    ASSERT_TRUE(out);
    ASSERT_TRUE(*out) << core_error_diagnostic(out->error());
    // The missing first look, not an error, tells the caller that nothing was read, and the
    // content stays at its default value.
    EXPECT_EQ((*out)->before, std::nullopt);
    EXPECT_EQ((*out)->content, LocalContent{});
  }

  // Several blocking jobs of reads while another program appends to the file.
  const fs::path growing = write("growing.bin", std::string((std::size_t{40} << 20) + 1, 'g'));
  // The loop after the thread starts waits for the size to leave this value, so the appender is
  // known to be writing before the read begins.
  const std::uintmax_t start = fs::file_size(growing);
  std::atomic<bool> stop{false};
  // The lambda holds references to growing and stop, so the thread has to be joined before they go
  // out of scope.
  std::thread appender([&] {
    const int fd = ::open(growing.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    while (fd >= 0 && !stop.load()) {
      (void)!::write(fd, "+", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd >= 0) ::close(fd);
  });
  while (fs::file_size(growing) == start) std::this_thread::yield();
  auto out = runtime_.block_on(read_content_between_looks(growing));
  // Stopped and joined before the assertions, because a failed ASSERT returns at once and
  // destroying a joinable std::thread ends the process.
  stop = true;
  appender.join();
  ASSERT_TRUE(out);
  ASSERT_TRUE(*out) << core_error_diagnostic(out->error());
  ASSERT_TRUE((*out)->before && (*out)->after);
  EXPECT_GT((*out)->after->size, (*out)->before->size);
}

TEST_F(LocalContentTest, AFileMatchesAnObjectOnlyByAWholeObjectChecksum) {
  const fs::path file = write("abc.txt", "abc");
  // The ETag passed along is the MD5 of "abc" and so would match the file. The cases below that
  // expect no answer show that it isn't taken as proof.
  auto matches = [&](aws::s3::Checksums sums) {
    auto out = runtime_.block_on(local_matches_object_checksum(file, std::move(sums), "\"900150983cd24fb0d6963f7d28e17f72\""));
    return out ? std::move(*out) : std::unexpected(CoreError::internal("the runtime stopped"));
  };
  const std::string sha = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
  aws::s3::Checksums same_sha;
  same_sha.sha256 = sha;
  // Were this value consulted, the answer would be false, since it doesn't belong to "abc".
  same_sha.crc32 = "AAAAAA==";  // SHA-256 is preferred
  EXPECT_EQ(matches(same_sha).value(), true);
  aws::s3::Checksums crc_only;
  crc_only.crc32 = "NSRBwg==";
  EXPECT_EQ(matches(crc_only).value(), true);
  // Only the last letter changes, in bits that the Base64 padding leaves unused, so a lenient
  // decoder would yield the same four bytes. The exact encoded text has to match.
  crc_only.crc32 = "NSRBwh==";
  EXPECT_EQ(matches(crc_only).value(), false);

  // The SHA-256 still equals the file's, but the type says that it covers the parts, so it can
  // settle nothing.
  aws::s3::Checksums composite = same_sha;
  composite.type = "COMPOSITE";
  // Here no type is given and the suffix -3 alone marks a checksum made over three parts.
  aws::s3::Checksums parts;
  parts.crc32 = "NSRBwg==-3";
  for (const aws::s3::Checksums& none : {composite, parts, aws::s3::Checksums{}}) {
    std::expected<std::optional<bool>, CoreError> out;
    // No value means "can't tell", which differs from false: the caller has to compare bytes, and
    // the log says so once.
    const std::string log = captured_stderr([&] { out = matches(none); });
    EXPECT_EQ(out.value(), std::nullopt);
    EXPECT_EQ(count_lines(log, "a sync conflict candidate carries no whole-object checksum; comparing the bytes"), 1)
        << log;
  }

  fs::create_symlink(file, dir_.path() / "link.txt");
  // The checksum fits the link's target, so following the link would have answered true.
  auto linked = runtime_.block_on(local_matches_object_checksum(dir_.path() / "link.txt", same_sha, ""));
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->error(), CoreError::internal("A local file could not be read."));
}

TEST_F(LocalContentTest, AFileTheUserCannotReadIsAccessDenied) {
  const fs::path file = write("private.txt", "x");
  fs::permissions(file, fs::perms(0600));
  // The test's own user owns the file and may read it, so the refusal can only be seen from a
  // process with another user.
  qv::testing::ChildOptions options;
  options.as_nobody = true;
  options.env = {{"QV_TEST_FILE", file.string()}};
  EXPECT_EQ(qv::testing::run_helper("ReadContentAsNobody", options), 0);
}

}  // namespace
}  // namespace qv::sync::testing

// Runs as user 65534 (see AFileTheUserCannotReadIsAccessDenied).
TEST(Helpers, DISABLED_ReadContentAsNobody) {
  // Root reads files whatever their mode, which would make the check below pointless. The
  // DISABLED_ prefix keeps this body out of ordinary runs; the parent test starts it by name and
  // expects exit status 0.
  ASSERT_NE(::geteuid(), 0u);
  qv::async::Runtime runtime(1, 1);
  EXPECT_EQ(qv::sync::testing::read_content(runtime, qv::testing::env_or_die("QV_TEST_FILE")).error(),
            qv::CoreError::access_denied("The app is not allowed to read that file."));
  runtime.stop();
}
