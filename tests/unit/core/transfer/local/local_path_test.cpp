// Object keys mapped to local names, checked by creating each mapped file on a real directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "core/transfer/journal/partial_file.h"
#include "core/transfer/local/local_path.h"
#include "platform/crypto/crypto.h"
#include "tests/support/test_support.h"

namespace qv::transfer {
namespace {

namespace fs = std::filesystem;

// One row of the mapping table. `remapped` holds the whole relative path, not just the changed
// segment ("x/../y" gives "x/%2E%2E/y"), and nullopt means the key must come through unchanged.
struct LpMapCase {
  std::string key;
  std::string relative;                 // expected path below the folder
  std::optional<std::string> remapped;  // expected remapped name
};

// Creates the mapped file below `root`, so the name is proven to be one the system takes.
void lp_create_on_disk(const fs::path& path) {
  // Keys with slashes need their folders first; a folder left by an earlier row is simply reused.
  fs::create_directories(path.parent_path());
  // O_EXCL makes the open fail if an earlier row already created this file, so rows sharing a
  // directory must map to different paths. That is why one row uses "b2": "/a/b" would land on the
  // "a/b" made by "a//b".
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // ASSERT_GE returns from this helper only; the failure is recorded, but the caller's loop goes
  // on to the next row.
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ::close(fd);
}

TEST(LocalPathForKey, MapsKeysToNamesTheSystemTakes) {
  // Reserved device names are matched on the part before the first dot, spaces trimmed: "NUL .txt"
  // is escaped but "console.txt" and "com10" are not. Escaping the first character is enough
  // there, while forbidden characters are escaped byte by byte. A literal percent sign stays as it
  // is. The "del" literal is split in two because "\x7fc1" would be read as one long hex escape.
  const LpMapCase cases[] = {
      {"photos/2024/a.jpg", "photos/2024/a.jpg", std::nullopt},
      {"a//b", "a/b", "a/b"},
      {"/a/b2", "a/b2", "a/b2"},
      {"c/./d", "c/d", "c/d"},
      {"e/", "e", "e"},
      {"x/../y", "x/%2E%2E/y", "x/%2E%2E/y"},
      {"..", "%2E%2E", "%2E%2E"},
      {"what?.txt", "what%3F.txt", "what%3F.txt"},
      {"all\\*:\"<>|", "all%5C%2A%3A%22%3C%3E%7C", "all%5C%2A%3A%22%3C%3E%7C"},
      {"ends.", "ends%2E", "ends%2E"},
      {"ends. ", "ends%2E%20", "ends%2E%20"},
      {"del\x7f" "c1\xc2\x80", "del%7Fc1%C2%80", "del%7Fc1%C2%80"},
      {"tab\there", "tab%09here", "tab%09here"},
      {"100%", "100%", std::nullopt},
      {"con", "%63on", "%63on"},
      {"Con.tar.gz", "%43on.tar.gz", "%43on.tar.gz"},
      {"com\xc2\xb9.log", "%63om\xc2\xb9.log", "%63om\xc2\xb9.log"},
      {"CONIN$", "%43ONIN$", "%43ONIN$"},
      {"lpt1", "%6Cpt1", "%6Cpt1"},
      {"NUL .txt", "%4EUL .txt", "%4EUL .txt"},
      {"console.txt", "console.txt", std::nullopt},
      {"com10", "com10", std::nullopt},
      {".qv-0123.part", "%2Eqv-0123.part", "%2Eqv-0123.part"},
      {"dir/.QV-.PART", "dir/%2EQV-.PART", "dir/%2EQV-.PART"},
      {".qv-x.par", ".qv-x.par", std::nullopt},
      {"\xc3\xa9t\xc3\xa9/caf\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9/caf\xc3\xa9.txt", std::nullopt},
  };
  qv::testing::TempDir dir;
  for (const LpMapCase& c : cases) {
    SCOPED_TRACE(c.key);
    auto mapped = local_path_for_key(dir.path(), c.key);
    ASSERT_TRUE(mapped) << core_error_display(mapped.error());
    EXPECT_EQ(mapped->path, dir.path() / c.relative);
    EXPECT_EQ(mapped->remapped_name, c.remapped);
    lp_create_on_disk(mapped->path);
    // Looks the file up by the expected name rather than the mapped one, so the disk itself
    // confirms the row.
    EXPECT_TRUE(fs::is_regular_file(dir.path() / c.relative));
  }
}

// `reason` and `message` are both compared, because two different causes share the reason Empty: a
// key with no bytes, and a key whose segments all drop out.
struct LpRefusalCase {
  std::string key;
  PathRejectedReason reason;
  std::string message;
};

TEST(LocalPathForKey, RefusesKeysThatCannotBecomeAPath) {
  // The NUL row passes its length, 3, to the string constructor; without it the literal would end
  // at "a". In "./././/" the dot segments and empty segments are all dropped, which leaves no file
  // name.
  const LpRefusalCase cases[] = {
      {"", PathRejectedReason::Empty, "The object key is empty."},
      {std::string(1025, 'k'), PathRejectedReason::TooLong, "The object key is longer than S3 permits."},
      {std::string("a\0b", 3), PathRejectedReason::InvalidCharacter, "The object key contains a NUL character."},
      {"/", PathRejectedReason::Empty, "The object key does not name a file."},
      {"./././/", PathRejectedReason::Empty, "The object key does not name a file."},
  };
  for (const LpRefusalCase& c : cases) {
    // Traces the size rather than the key, since the keys include an empty one, a 1025-byte one
    // and one with a NUL inside.
    SCOPED_TRACE(c.key.size());
    auto mapped = local_path_for_key("/tmp/chosen", c.key);
    ASSERT_FALSE(mapped);
    // Compares the whole error, so the rejected key must be carried in it unaltered.
    EXPECT_EQ(mapped.error(), CoreError::path_rejected(c.key, c.reason, c.message));
  }
}

TEST(LocalPathForKey, KeyLengthLimitIsExactlyOneKibibyte) {
  qv::testing::TempDir dir;
  std::string key;
  while (key.size() < 1024) key += "abcdefghijklmnopqrstuvwxyz/";
  // Each round adds 27 bytes, so the loop stops at 1026 after 38 rounds and this cuts the key back
  // to 1024. The short segments stay far below the name limit, so length is the only thing under
  // test.
  key.resize(1024);
  // A trailing slash would be dropped by the mapping and count as a remap. With these numbers the
  // last byte is 'y', so the guard matters only if the segment or the limit changes.
  if (key.back() == '/') key.back() = 'z';
  auto mapped = local_path_for_key(dir.path(), key);
  ASSERT_TRUE(mapped) << core_error_display(mapped.error());
  EXPECT_FALSE(mapped->remapped_name);
  EXPECT_FALSE(local_path_for_key(dir.path(), key + "z"));
}

TEST(LocalPathForKey, RefusesAJoinedPathOverFourThousandBytes) {
  // The folder is 3991 bytes with its leading slash. A separator and the 8-byte key make exactly
  // 4000, which is accepted; a ninth key byte makes 4001.
  const std::string folder = "/" + std::string(3990, 'f');
  auto fits = local_path_for_key(folder, "12345678");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->path.native().size(), 4000u);
  auto over = local_path_for_key(folder, "123456789");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            CoreError::path_rejected("123456789", PathRejectedReason::TooLong,
                                     "The full path would be too long for this system. Choose a shorter "
                                     "destination folder."));
}

// Computes the expected suffix apart from the mapper: the first 8 digest bytes as 16 lowercase hex
// digits.
std::string lp_hash16(const std::string& segment) {
  const auto d = aws::sha256(segment);
  return aws::hex_lower(std::span<const std::uint8_t>(d.data(), 8));
}

struct LpLongCase {
  std::string label;
  std::string name;
  std::string expected;
};

// A shortened name is a prefix, "~", 16 hash digits and perhaps an extension, within 255 bytes.
// Without an extension the prefix gets 255 - 17 = 238 bytes.
TEST(LocalPathForKey, LongNamesGetAHashSuffix) {
  const std::string e3 = "\xe2\x82\xac";  // a three-byte character
  // 237 + 3 + 30 = 270 bytes. The cut at 238 would fall inside the three-byte character, so the
  // prefix backs up to 237.
  const std::string straddle = std::string(237, 'a') + e3 + std::string(30, 'b');
  // 256 bytes in all. Keeping the 4-byte ".pdf" leaves 255 - 17 - 4 = 234 for the prefix.
  const std::string with_pdf = std::string(252, 'p') + ".pdf";
  const std::string ext17 = std::string(240, 'q') + "." + std::string(17, 'x');
  const std::string hyphen = std::string(250, 'h') + ".tar-gz";
  // Three two-byte letters plus the dot take 7 bytes, so the prefix is 238 - 7 = 231, written
  // below as 237 - 6.
  const std::string script_ext = std::string(250, 's') + ".\xd0\xb4\xd0\xbe\xd0\xba";  // Cyrillic letters
  // Only 252 bytes as given, but each "?" becomes "%3F", which makes 256. The limit therefore
  // applies after escaping, while the hash is taken from the raw segment.
  const std::string escaped = std::string(250, 'w') + "??";
  const LpLongCase cases[] = {
      {"255 kept", std::string(255, 'k'), std::string(255, 'k')},
      {"256 hashed", std::string(256, 'l'), std::string(238, 'l') + "~" + lp_hash16(std::string(256, 'l'))},
      {"character straddling the cut", straddle, std::string(237, 'a') + "~" + lp_hash16(straddle)},
      {"extension kept", with_pdf, std::string(234, 'p') + "~" + lp_hash16(with_pdf) + ".pdf"},
      {"17-byte extension dropped", ext17, ext17.substr(0, 238) + "~" + lp_hash16(ext17)},
      {"hyphen extension dropped", hyphen, hyphen.substr(0, 238) + "~" + lp_hash16(hyphen)},
      {"any-script extension", script_ext,
       script_ext.substr(0, 237 - 6) + "~" + lp_hash16(script_ext) + ".\xd0\xb4\xd0\xbe\xd0\xba"},
      {"hash of the unescaped segment", escaped, std::string(238, 'w') + "~" + lp_hash16(escaped)},
  };
  qv::testing::TempDir dir;
  for (const LpLongCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto mapped = local_path_for_key(dir.path(), c.name);
    ASSERT_TRUE(mapped) << core_error_display(mapped.error());
    EXPECT_EQ(mapped->path, dir.path() / c.expected);
    EXPECT_LE(mapped->path.filename().native().size(), 255u);
    // A remapped name is reported exactly when the result differs from the key, so the 255-byte
    // row must report none.
    EXPECT_EQ(mapped->remapped_name.has_value(), c.name != c.expected);
    lp_create_on_disk(mapped->path);
  }
}

// Both names are 300 bytes and share the 238 that survive the cut, so only the hash of the full
// segment can tell them apart.
TEST(LocalPathForKey, SameStartDifferentLongNamesStayApart) {
  const std::string a = std::string(238, 'z') + std::string(62, '1');
  const std::string b = std::string(238, 'z') + std::string(62, '2');
  auto ma = local_path_for_key("/f", a);
  auto mb = local_path_for_key("/f", b);
  ASSERT_TRUE(ma && mb);
  EXPECT_NE(ma->path, mb->path);
}

TEST(LocalPathForKey, FolderWithTrailingSeparator) {
  auto mapped = local_path_for_key("/tmp/chosen/", "a/b");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->path, fs::path("/tmp/chosen/a/b"));
}

// The first character is two bytes, and both must be encoded. percent_encode_char() appends only
// that character and leaves "rest" out, while escape_first_char() keeps what follows it. An empty
// string comes back empty.
TEST(LocalPathEscapes, EncodesOneWholeCharacter) {
  std::string out;
  percent_encode_char("\xc2\xb9rest", out);
  EXPECT_EQ(out, "%C2%B9");
  EXPECT_EQ(escape_first_char("\xc2\xb9x"), "%C2%B9x");
  EXPECT_EQ(escape_first_char(""), "");
}

}  // namespace
}  // namespace qv::transfer
