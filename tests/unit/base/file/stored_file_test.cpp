/*
 * Runs read_stored_file and read_stored_file_part on real entries made in a temporary directory:
 * plain files, links, FIFOs, a socket, a directory and a device. The first test is a table whose
 * cases build their own entry at one shared path, so the loop clears that path before it calls the
 * case's make and then reads. A read gives either bytes or an error with a failure kind, a text
 * and, for an oversized file, its size. The remaining tests cover that size and the partial reads,
 * which cut a long file instead of refusing it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "base/file/stored_file.h"
#include "tests/support/test_support.h"

namespace qv::file {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed when the statement ends and the bytes are
// there for the read that follows. An existing file is truncated first.
void put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each case is one thing at the path; none may block, and each answers the same whichever
// link policy the caller asked for, but for the links themselves.
TEST(StoredFile, EachKindOfPathHasOneAnswer) {
  qv::testing::TempDir dir;
  const fs::path at = dir / "store.json";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::size_t bound;
    Links links;
    std::optional<std::string> bytes;                   // the content read, or
    StoredFileFailure failure = StoredFileFailure::Io;  // the failure (a socket cannot be opened: Io)
  };
  // The link target has its own name, so clearing the shared path between cases leaves it alone.
  // Its 7 bytes fit the bound of 10 used by the link cases.
  const fs::path target = dir / "target.json";
  put(target, "{\"a\":1}");
  const std::vector<Case> cases = {
      {"empty", [&] { put(at, ""); }, 10, Links::Refuse, ""},
      {"under the bound", [&] { put(at, "abc"); }, 10, Links::Refuse, "abc"},
      {"exactly at the bound", [&] { put(at, "0123456789"); }, 10, Links::Refuse, "0123456789"},
      {"one over the bound", [&] { put(at, "0123456789x"); }, 10, Links::Refuse, std::nullopt,
       StoredFileFailure::TooLarge},
      {"a bound of nothing", [&] { put(at, "x"); }, 0, Links::Refuse, std::nullopt, StoredFileFailure::TooLarge},
      {"missing", [] {}, 10, Links::Refuse, std::nullopt, StoredFileFailure::Missing},
      {"below a file", [&] { put(dir / "plain", "x"); }, 10, Links::Refuse, std::nullopt,
       StoredFileFailure::Missing},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, 10, Links::Follow, std::nullopt,
       StoredFileFailure::NotRegular},
      {"a link to a FIFO", [&] {
         ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
         fs::create_symlink(dir / "fifo", at);
       }, 10, Links::Follow, std::nullopt, StoredFileFailure::NotRegular},
      {"an endless device", [&] { fs::create_symlink("/dev/zero", at); }, 10, Links::Follow, std::nullopt,
       StoredFileFailure::NotRegular},
      {"a directory", [&] { fs::create_directory(at); }, 10, Links::Follow, std::nullopt,
       StoredFileFailure::NotRegular},
      {"a socket", [&] {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", at.c_str());
         // Binding creates the socket's entry in the file system, and that entry outlives the
         // close, so the read still finds a socket there.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       }, 10, Links::Follow, std::nullopt, StoredFileFailure::Io},
      {"a link, followed", [&] { fs::create_symlink(target, at); }, 10, Links::Follow, "{\"a\":1}"},
      {"a link, refused", [&] { fs::create_symlink(target, at); }, 10, Links::Refuse, std::nullopt,
       StoredFileFailure::NotRegular},
      {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", at); }, 10, Links::Follow, std::nullopt,
       StoredFileFailure::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // mkfifo, bind and create_symlink fail on a name that exists, so the last case's entry has to
    // go first. remove_all deletes a link and not what it points to, and a path that is missing is
    // no error.
    fs::remove_all(at);
    fs::remove_all(dir / "fifo");
    c.make();
    // This case asks for a name underneath a regular file, which cannot exist; the answer is the
    // same Missing as for an absent file.
    const fs::path path = c.name == "below a file" ? dir / "plain" / "store.json" : at;
    auto read = read_stored_file(path, c.bound, c.links);
    // This tests whether bytes are expected, not whether they are non-empty: the "empty" case
    // holds an engaged "" and must succeed.
    if (c.bytes) {
      ASSERT_TRUE(read) << read.error().text;
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().failure, c.failure) << read.error().text;
      EXPECT_FALSE(read.error().text.empty());
    }
  }
}

TEST(StoredFile, AFileOverTheBoundGivesItsSize) {
  qv::testing::TempDir dir;
  put(dir / "big", std::string(5000, 'x'));
  auto read = read_stored_file(dir / "big", 4096);
  // Stops here on an unexpected success, since error() may only be read from a failed result.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().failure, StoredFileFailure::TooLarge);
  EXPECT_EQ(read.error().size, 5000u);
}

TEST(StoredFile, APartIsTheHeadOrTheTailOfALongerFile) {
  qv::testing::TempDir dir;
  put(dir / "log", "0123456789");
  struct Case {
    std::size_t bound;
    Window window;
    std::string bytes;
    bool whole;
  };
  const std::vector<Case> cases = {
      {4, Window::Head, "0123", false}, {4, Window::Tail, "6789", false}, {10, Window::Head, "0123456789", true},
      {10, Window::Tail, "0123456789", true}, {64, Window::Tail, "0123456789", true}, {0, Window::Tail, "", false},
  };
  for (const Case& c : cases) {
    // With 10 bytes and a bound of 4, Head gives offsets 0 to 3 and Tail gives 6 to 9. A bound
    // equal to the size still counts as whole, and a bound of 0 succeeds with no bytes, where
    // read_stored_file answers TooLarge.
    auto part = read_stored_file_part(dir / "log", c.bound, c.window);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->bytes, c.bytes);
    EXPECT_EQ(part->whole, c.whole);
    EXPECT_EQ(part->file_size, 10u);
  }
  // Nobody has this FIFO open for writing, so a plain blocking open for reading would hang the
  // test here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = read_stored_file_part(dir / "fifo", 4, Window::Tail);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().failure, StoredFileFailure::NotRegular);
}

}  // namespace
}  // namespace qv::file
