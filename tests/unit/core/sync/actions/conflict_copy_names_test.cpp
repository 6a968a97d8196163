/*
 * Checks the names given to conflict copies, on the local side and for object keys. A name and a
 * time give a series, from which successive calls draw the plain name and then numbered ones up to
 * 1000. Around that series the tests cover recognising a copy by its name, keeping a key's folder,
 * finding the first local name that nothing occupies, and the shortened path used in logs. The
 * expected names are built from two tags that share one fixed timestamp.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/async/runtime.h"
#include "core/sync/actions/conflict_copy_names.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"

namespace qv::sync::testing {
namespace {

using ::testing::HasSubstr;

// 2024-03-05 14:07:09 UTC and a few milliseconds.
constexpr std::int64_t kStampMs = 1709647629123;
// The tags hold kStampMs in UTC with its 123 milliseconds dropped. They must be kept in step with
// that constant.
const std::string kRemoteTag = "(conflict 2024-03-05 140709 remote)";
const std::string kLocalTag = "(conflict 2024-03-05 140709 local)";

// Starts a new series on each call, so the result is the unnumbered name.
std::string first_name(std::string_view name, ConflictSide side = ConflictSide::Local, std::int64_t at = kStampMs) {
  ConflictNameSeries series = conflict_copy_name(name, side, at);
  return next_conflict_name(series).value();
}

TEST(ConflictCopyName, StemTagAndExtension) {
  // The tag goes before the extension, which is the part after the last dot. There is no
  // extension, and the tag goes at the end, when that dot leads the name, when nothing follows it,
  // when the part is too long (16 letters pass, 18 do not) or when it is not valid UTF-8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report " + kLocalTag + ".pdf"},
      {".profile", ".profile " + kLocalTag},
      {"archive.tar.gz", "archive.tar " + kLocalTag + ".gz"},
      {"notes.", "notes. " + kLocalTag},
      {"data.verylongextension1", "data.verylongextension1 " + kLocalTag},
      {"sixteen.abcdefghijklmnop", "sixteen " + kLocalTag + ".abcdefghijklmnop"},
      {"README", "README " + kLocalTag},
      {"caf\xc3\xa9.t\xc3\xa9xt", "caf\xc3\xa9 " + kLocalTag + ".t\xc3\xa9xt"},
      {"bad.\xff", "bad.\xff " + kLocalTag},
      // Never one of the downloads' partial names: one leading dot goes.
      {".qv-abc.part", "qv-abc " + kLocalTag + ".part"},
  };
  for (const auto& [name, copy] : cases) EXPECT_EQ(first_name(name), copy) << name;
  EXPECT_EQ(first_name("report.pdf", ConflictSide::Remote), "report " + kRemoteTag + ".pdf");
}

class ConflictStampTest : public CycleTest {};

TEST_F(ConflictStampTest, StampsInUtcAndFallsBackForAnImplausibleClock) {
  // One millisecond before the epoch rounds down to the previous second, 23:59:59 of 1969;
  // rounding towards zero would give 1970.
  EXPECT_EQ(first_name("a", ConflictSide::Local, -1), "a (conflict 1969-12-31 235959 local)");
  EXPECT_EQ(first_name("a", ConflictSide::Local, 0), "a (conflict 1970-01-01 000000 local)");
  EXPECT_EQ(first_name("a", ConflictSide::Local, 253402300799999), "a (conflict 9999-12-31 235959 local)");
  std::string copy;
  // One millisecond past the end of the year 9999, where the year would need a fifth digit. The
  // stamp falls back to the epoch, so the name keeps its fixed shape, and the bad value is logged
  // once.
  const std::string log = captured_stderr([&] { copy = first_name("a", ConflictSide::Local, 253402300800000); });
  EXPECT_EQ(copy, "a (conflict 1970-01-01 000000 local)");
  EXPECT_EQ(count_lines(log, "a sync conflict was stamped from an implausible clock"), 1) << log;
  EXPECT_THAT(log, HasSubstr("at=253402300800000"));
}

TEST(ConflictCopyName, NumbersFromTwoToAThousandThenStops) {
  // The plain name counts as the first, so numbering begins at 2 and a series holds exactly 1000
  // names: three drawn here and 997 in the loop. After that it is exhausted and gives nullopt
  // instead of repeating itself.
  ConflictNameSeries series = conflict_copy_name("report.pdf", ConflictSide::Remote, kStampMs);
  EXPECT_EQ(next_conflict_name(series), "report " + kRemoteTag + ".pdf");
  EXPECT_EQ(next_conflict_name(series), "report " + kRemoteTag + "-2.pdf");
  EXPECT_EQ(next_conflict_name(series), "report " + kRemoteTag + "-3.pdf");
  std::optional<std::string> last;
  for (int n = 4; n <= 1000; ++n) last = next_conflict_name(series);
  EXPECT_EQ(last, "report " + kRemoteTag + "-1000.pdf");
  EXPECT_EQ(next_conflict_name(series), std::nullopt);
}

TEST(ConflictCopyName, ALongStemIsCutOnACharacterBoundaryToKeepTheNameWithin255Bytes) {
  // The stem is 240 to 242 bytes, mostly two-byte characters. Space, tag and ".txt" take 39 bytes,
  // leaving 216 for the stem. With no ASCII letter in front 108 characters fill that exactly, for
  // 255 bytes; with one letter only 107 fit, for 254. The shift by one letter makes the limit fall
  // inside a character in one of the runs.
  for (std::size_t ascii : {0u, 1u, 2u}) {
    const std::string stem = std::string(ascii, 'a') + [] {
      std::string e;
      for (int i = 0; i < 120; ++i) e += "\xc3\xa9";
      return e;
    }();
    ConflictNameSeries series = conflict_copy_name(stem + ".txt", ConflictSide::Local, kStampMs);
    for (int n = 1; n <= 1000; ++n) {
      const std::string name = next_conflict_name(series).value();
      ASSERT_LE(name.size(), 255u) << n;
      // The lower bound shows that no more is cut than needed: at most one byte is lost to the
      // character boundary. As the number grows by a digit, the stem has to shrink again.
      ASSERT_GE(name.size(), 254u) << n;
      ASSERT_TRUE(name.ends_with(kLocalTag + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt")) << name;
      const std::string cut = name.substr(0, name.find(" (conflict"));
      ASSERT_TRUE(stem.starts_with(cut));
      // 0xc3 is the first byte of the two-byte character, so a stem ending in it would have been
      // split.
      ASSERT_NE(static_cast<unsigned char>(cut.back()), 0xc3) << "a character split at " << n;
    }
  }
}

TEST(ConflictCopyName, RecognisesTheCopiesOfAFileOfAnyStampAndNumber) {
  // 246 letters and ".txt" make 250 bytes. A space and the 35-byte tag would bring that to 286, so
  // the copy's stem must be cut, and recognition has to allow for the cut.
  const std::string long_name = std::string(123 * 2, 'x') + ".txt";
  ConflictNameSeries long_series = conflict_copy_name(long_name, ConflictSide::Remote, kStampMs);
  const std::string long_copy = next_conflict_name(long_series).value();
  // Makes sure the copy really was shortened, otherwise the long cases below would prove nothing.
  ASSERT_LT(long_copy.size(), long_name.size() + kRemoteTag.size() + 1);
  struct Case {
    std::string name;
    ConflictSide side;
    std::string candidate;
    bool copy;
  };
  // Recognition ignores which stamp it finds but demands one the series could have produced: a
  // real date and time, so month 13, 30 February and hour 24 fail. The number must be 2 to 1000
  // without a leading zero. A shortened stem counts only where the series itself would have cut;
  // the last case is cut at 100 letters although far more would fit.
  const std::vector<Case> cases = {
      {"report.pdf", ConflictSide::Remote, "report " + kRemoteTag + ".pdf", true},
      {"report.pdf", ConflictSide::Remote, "report (conflict 1999-12-31 235959 remote)-2.pdf", true},
      {"report.pdf", ConflictSide::Remote, "report (conflict 1970-01-01 000000 remote)-1000.pdf", true},
      {"report.pdf", ConflictSide::Local, "report " + kLocalTag + ".pdf", true},
      {".profile", ConflictSide::Remote, ".profile " + kRemoteTag, true},
      {"a (conflict x).txt", ConflictSide::Remote, "a (conflict x) " + kRemoteTag + ".txt", true},
      {".qv-abc.part", ConflictSide::Local, "qv-abc " + kLocalTag + ".part", true},
      {long_name, ConflictSide::Remote, long_copy, true},
      // The other side's copies, other files' copies, and names no series gives.
      {"report.pdf", ConflictSide::Local, "report " + kRemoteTag + ".pdf", false},
      {"report.pdf", ConflictSide::Remote, "other " + kRemoteTag + ".pdf", false},
      {"report.pdf", ConflictSide::Remote, "report " + kRemoteTag + ".txt", false},
      {"report.pdf", ConflictSide::Remote, "report.pdf", false},
      {"report.pdf", ConflictSide::Remote, "report " + kRemoteTag + "-1.pdf", false},
      {"report.pdf", ConflictSide::Remote, "report " + kRemoteTag + "-02.pdf", false},
      {"report.pdf", ConflictSide::Remote, "report " + kRemoteTag + "-1001.pdf", false},
      {"report.pdf", ConflictSide::Remote, "report " + kRemoteTag + "-.pdf", false},
      {"report.pdf", ConflictSide::Remote, "report (conflict 2024-13-05 140709 remote).pdf", false},
      {"report.pdf", ConflictSide::Remote, "report (conflict 2024-02-30 140709 remote).pdf", false},
      {"report.pdf", ConflictSide::Remote, "report (conflict 2024-03-05 240000 remote).pdf", false},
      {"report.pdf", ConflictSide::Remote, "report (conflict 2024-03-05 14070 remote).pdf", false},
      {"report.pdf", ConflictSide::Remote, "report  " + kRemoteTag + ".pdf", false},
      {long_name, ConflictSide::Remote, long_name.substr(0, 100) + " " + kRemoteTag + ".txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_conflict_copy_name(c.name, c.side, c.candidate), c.copy) << c.candidate;
}

TEST(RemoteConflictKey, KeepsTheKeysFolder) {
  // Only the part after the last slash is renamed, so the dot in the folder "x.y" is not taken for
  // an extension. These names carry the local tag, since the copy stored under the key is the
  // local version.
  RemoteConflictNames nested = remote_conflict_names("docs/a.txt", kStampMs);
  EXPECT_EQ(next_remote_conflict_key(nested), "docs/a " + kLocalTag + ".txt");
  EXPECT_EQ(next_remote_conflict_key(nested), "docs/a " + kLocalTag + "-2.txt");
  RemoteConflictNames top = remote_conflict_names("a.txt", kStampMs);
  EXPECT_EQ(next_remote_conflict_key(top), "a " + kLocalTag + ".txt");
  RemoteConflictNames deep = remote_conflict_names("x.y/z/.env", kStampMs);
  EXPECT_EQ(next_remote_conflict_key(deep), "x.y/z/.env " + kLocalTag);
}

class FreeConflictPathTest : public CycleTest {};

TEST_F(FreeConflictPathTest, TakesTheFirstNameNothingOccupiesNotEvenADanglingLink) {
  const fs::path file = write("docs/report.pdf", "mine");
  EXPECT_EQ(free_local_conflict_path_blocking(file, ConflictSide::Remote, kStampMs).value(),
            dir_.path() / "docs" / ("report " + kRemoteTag + ".pdf"));
  // The first call only picked a name and created nothing, so the test occupies it now. A check
  // that follows links would see this dangling one as free.
  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "docs" / ("report " + kRemoteTag + ".pdf"));
  // A directory blocks a name just like a file does, so with "-2" also taken the next answer is
  // "-3".
  fs::create_directories(dir_.path() / "docs" / ("report " + kRemoteTag + "-2.pdf"));
  EXPECT_EQ(free_local_conflict_path_blocking(file, ConflictSide::Remote, kStampMs).value(),
            dir_.path() / "docs" / ("report " + kRemoteTag + "-3.pdf"));
  EXPECT_EQ(fs::file_size(file), 4u);
}

TEST_F(FreeConflictPathTest, AllThousandNamesTakenFailsAndTouchesNothing) {
  const fs::path file = write("a.txt", "mine");
  write("a " + kRemoteTag + ".txt", "");
  // Together with the unnumbered copy this takes 999 names, so only "-1000" is left, the last one
  // of the series.
  for (int n = 2; n <= 999; ++n) write("a " + kRemoteTag + "-" + std::to_string(n) + ".txt", "");
  EXPECT_EQ(free_local_conflict_path_blocking(file, ConflictSide::Remote, kStampMs).value(),
            dir_.path() / ("a " + kRemoteTag + "-1000.txt"));
  write("a " + kRemoteTag + "-1000.txt", "");
  async::Runtime runtime(1, 1);
  // The asynchronous form wraps the blocking one's result once more: the outer value says that the
  // task finished, the inner one holds the error.
  auto none = runtime.block_on(free_local_conflict_path(file, ConflictSide::Remote, kStampMs));
  runtime.stop();
  ASSERT_TRUE(none);
  ASSERT_FALSE(*none);
  EXPECT_EQ(none->error(), CoreError::conflict("a.txt", "Sync could not find a free name for the conflict copy, so it "
                                                        "left both files alone."));
  // The original and its 1000 occupied names, and nothing more: the failed search left no file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1001);
}

TEST_F(FreeConflictPathTest, ANameThatIsNotTextHasNoCopyName) {
  // A lone 0xe9 byte is not valid UTF-8, so there is no text to build a copy's name from. ".." is
  // refused with the same error because it names no file of its own.
  EXPECT_EQ(free_local_conflict_path_blocking(dir_.path() / "caf\xe9", ConflictSide::Remote, kStampMs).error(),
            CoreError::internal("That file name cannot be read on this system."));
  EXPECT_EQ(free_local_conflict_path_blocking(dir_.path() / "..", ConflictSide::Remote, kStampMs).error(),
            CoreError::internal("That file name cannot be read on this system."));
}

TEST(ConflictCopyPathForLog, RelativeThenTheNameThenNothing) {
  // A path below the folder is logged relative to it. One outside is reduced to its file name,
  // with the invalid byte replaced by U+FFFD, so the log stays valid UTF-8 and does not show the
  // outer directories. When no file name remains the result is empty.
  EXPECT_EQ(conflict_copy_path_for_log("/sync", "/sync/docs/a (x).txt"), "docs/a (x).txt");
  EXPECT_EQ(conflict_copy_path_for_log("/sync", "/elsewhere/b\xff.txt"), "b\xef\xbf\xbd.txt");
  EXPECT_EQ(conflict_copy_path_for_log("/sync", "/sync/.."), "");
}

}  // namespace
}  // namespace qv::sync::testing
