/*
 * Pins down how a sync baseline is written to baseline.json, read back and refused. The fixture
 * puts hand-written text in place or saves a SyncBaseline, then loads it through load(), which
 * captures stderr so that the parsed state and the logged warning can be checked together. Refused
 * text yields an empty baseline for the wanted target, and loading must leave the file's bytes
 * alone. Save tests record first and save second, because changes() decides whether a save touches
 * the disk, and a failed save must keep that count. The clock and the directory come from the
 * CycleTest base and are shared by the steps of one test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/store/file_io.h"
#include "core/sync/state/baseline.h"
#include "core/sync/state/baseline_folder.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"

namespace qv::sync::testing {
namespace {

using ::testing::HasSubstr;

// Both texts are searched for in the captured log, so rewording the warning means changing it here
// as well.
constexpr std::string_view kMalformed = "a sync baseline is malformed; treating both sides as new";
constexpr std::string_view kOtherTarget =
    "a sync baseline describes a different folder, bucket, prefix or account; treating both sides as new";

// The fixture computes paths without creating them. The job directory first appears through
// put_file or a save, which lets a test prove that an unchanged baseline creates nothing.
class BaselineTest : public CycleTest {
 protected:
  // What each load asks for. target_json spells the same values by default, so a file describes
  // another target just where a case departs from them.
  BaselineTarget target_{"acct-1", "bucket", "photos/", "/home/u/Photos"};
  fs::path job_dir() const { return dir_.path() / "job"; }
  fs::path file() const { return job_dir() / "baseline.json"; }

  // The target as the file spells it, with `folder` and `prefix` as given.
  static std::string target_json(std::string_view prefix = "photos/", std::string_view folder = "/home/u/Photos") {
    // The arguments are pasted in unescaped, so a quote or backslash in them would break the JSON.
    return R"({"accountContextId":"acct-1","bucket":"bucket","prefix":")" + std::string(prefix) +
           R"(","folder":")" + std::string(folder) + R"("})";
  }
  // The extra text lands right before the closing brace and must bring its own leading comma, as
  // in ,"n":1. The other values match sample_entry().
  static std::string entry_json(std::string_view extra = "") {
    return R"({"localSize":5,"localMtimeNanos":7,"localHash":"h","remoteEtag":"\"e\"","remoteSize":5,"syncedAt":9)" +
           std::string(extra) + "}";
  }

  void put_file(std::string_view text) {
    fs::create_directories(job_dir());
    qv::testing::write_file(file(), std::string(text));
  }

  struct Loaded {
    SyncBaseline baseline;
    std::string log;
  };
  Loaded load() {
    // The optional lets the lambda build the baseline in place, so SyncBaseline needs no default
    // constructor and the log of that one call is captured.
    std::optional<SyncBaseline> baseline;
    std::string log = captured_stderr([&] { baseline.emplace(load_baseline(target_, job_dir(), clock_)); });
    return {std::move(*baseline), std::move(log)};
  }
};

// The etag holds its quotation marks as part of the value, which is why the JSON text shows them
// escaped inside the string.
BaselineEntry sample_entry() {
  return {.local_size = 5, .local_mtime_nanos = 7, .local_hash = "h", .remote_etag = "\"e\"", .remote_size = 5,
          .synced_at = 9};
}

// The exact bytes are compared, so member order, spacing, escaping and the final newline are all
// part of the format that this test holds fixed.
TEST_F(BaselineTest, SavesOneExactCompactLineAndReadsItBack) {
  // The last argument carries unknown top-level members. They are written after the entries and
  // sorted by key at both levels: zz before aa comes out as aa, zz, and the inner b, a comes out
  // as a, b.
  SyncBaseline baseline(file(), target_, clock_.now(), {}, {{"zz", json::Value{{"b", 1}, {"a", {1, 2}}}}, {"aa", "x"}});
  // An entry with most fields unset: the absent time, hash and etag are written as null while the
  // size is written as 0. The -1 shows that syncedAt may be negative.
  BaselineEntry bare;
  bare.remote_size = 3;
  bare.synced_at = -1;
  baseline.record("b/\xc3\xa9.txt", bare);
  BaselineEntry full = sample_entry();
  // Unknown members of an entry follow syncedAt, again sorted, so earlier is written ahead of
  // later.
  full.extra = {{"later", true}, {"earlier", nullptr}};
  baseline.record("a \"quoted\"\\\t.txt", full);
  baseline.record("B.txt", sample_entry());
  ASSERT_TRUE(save_baseline(baseline, clock_));
  // A successful save resets the count, so saving again without a new record would write nothing.
  EXPECT_EQ(baseline.changes(), 0u);

  const std::string e = R"("localSize":5,"localMtimeNanos":7,"localHash":"h","remoteEtag":"\"e\"","remoteSize":5,"syncedAt":9)";
  EXPECT_EQ(qv::testing::read_file(file()),
            R"({"version":2,"target":{"accountContextId":"acct-1","bucket":"bucket","prefix":"photos/","folder":"/home/u/Photos"},)"
            R"("entries":{"B.txt":{)" + e + R"(},"a \"quoted\"\\\t.txt":{)" + e + R"(,"earlier":null,"later":true},)"
            R"("b/é.txt":{"localSize":0,"localMtimeNanos":null,"localHash":null,"remoteEtag":null,"remoteSize":3,"syncedAt":-1}},)"
            R"("aa":"x","zz":{"a":[1,2],"b":1}})" "\n");
  // The finished file stands alone; no .new file may stay beside it.
  EXPECT_FALSE(fs::exists(job_dir() / "baseline.json.new"));

  Loaded loaded = load();
  EXPECT_EQ(loaded.log, "");
  EXPECT_EQ(loaded.baseline.entries(), baseline.entries());
  EXPECT_EQ(loaded.baseline.extra(), baseline.extra());
  EXPECT_EQ(loaded.baseline.changes(), 0u);
}

// A cycle looks at the folder record before the file is parsed: only the record a save writes as
// the file's last member is taken, and anything else at the end reads as no record.
TEST_F(BaselineTest, TheFolderRecordIsReadFromTheEndOfASavedFileOnly) {
  SyncBaseline baseline(file(), target_, clock_.now());
  baseline.record("a.txt", sample_entry());
  // The inode is 2^64 - 1, the largest unsigned 64-bit value, so a reader going through a signed
  // or floating-point number would lose it.
  record_sync_folder(baseline, {64769, 18446744073709551615u});
  ASSERT_TRUE(save_baseline(baseline, clock_));
  const std::string saved = qv::testing::read_file(file());
  ASSERT_TRUE(saved.ends_with(R"(,"folderIdentity":{"device":64769,"inode":18446744073709551615}})" "\n"));
  // Cuts the text just before the record and so also drops the closing brace. Each case below that
  // starts from this body supplies its own ending.
  const std::string body = saved.substr(0, saved.rfind(",\"folderIdentity\""));
  // Drops the final newline and nothing else.
  const std::string cut = saved.substr(0, saved.size() - 1);

  struct Case {
    const char* what;
    std::string text;
    std::optional<transfer::FolderIdentity> read;
  };
  // The corrupt body loses the text between the version key and the entries key, so it is no
  // longer JSON, yet its record is read: the end of the text alone decides. The record alone works
  // for the same reason, although it begins with a comma. The match is exact, so one space, a
  // leading zero or a sign makes it fail. 18446744073709551616 is 2^64, one more than fits, and
  // must give no record instead of wrapping to 0.
  const Case cases[] = {
      {"as saved", saved, transfer::FolderIdentity{64769, 18446744073709551615u}},
      {"a corrupt body", "{\"version\":" + saved.substr(saved.find("\"entries\"")),
       transfer::FolderIdentity{64769, 18446744073709551615u}},
      {"no record", body + "}\n", std::nullopt},
      {"another member after it", body + R"(,"folderIdentity":{"device":1,"inode":2},"zz":1})" "\n", std::nullopt},
      {"no final newline", cut, std::nullopt},
      {"more after the newline", saved + "\n", std::nullopt},
      {"a space inside", body + R"(,"folderIdentity":{"device":1, "inode":2}})" "\n", std::nullopt},
      {"a leading zero", body + R"(,"folderIdentity":{"device":01,"inode":2}})" "\n", std::nullopt},
      {"a negative number", body + R"(,"folderIdentity":{"device":-1,"inode":2}})" "\n", std::nullopt},
      {"past 64 bits", body + R"(,"folderIdentity":{"device":1,"inode":18446744073709551616}})" "\n", std::nullopt},
      {"a third member", body + R"(,"folderIdentity":{"device":1,"inode":2,"x":3}})" "\n", std::nullopt},
      {"the record alone", R"(,"folderIdentity":{"device":1,"inode":2}})" "\n", transfer::FolderIdentity{1, 2}},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(trailing_sync_folder(c.text), c.read) << c.what;
}

TEST_F(BaselineTest, FilesThatAreKeptOrRefused) {
  // Cases that put a member ahead of the others use t.substr(1), which drops the opening brace so
  // that a new one can be written in front.
  const std::string t = target_json();
  struct Case {
    std::string name;
    std::string text;
    std::string_view warning;  // empty: loaded without one
    // Cases that expect a warning leave this at 0, since a refused file contributes no entries,
    // not even its valid ones.
    std::size_t entries = 0;
  };
  // Repeating a known member (version, entries, bucket, remoteSize) makes the file malformed,
  // while a repeated unknown member or entry path is accepted. The folder is compared after
  // tidying, so /home/u//Photos/ matches, but the prefix must match exactly, so photos differs
  // from photos/. A missing or null target is a mismatch, not damage. 4294967296 is 2^32, one past
  // the version's range, and 2.0 is refused for its spelling although its value is whole. The 600
  // nested arrays are closed properly, so it is their depth that is refused.
  const std::vector<Case> cases = {
      {"older version, no entries key", R"({"version":1,"target":)" + t + "}", "", 0},
      {"white space around", " \n\t{\"version\":2,\"target\":" + t + ",\"entries\":{\"a\":" + entry_json() + "}}\r\n", "", 1},
      {"folder with a trailing slash", R"({"version":2,"target":)" + target_json("photos/", "/home/u//Photos/") + "}", "", 0},
      {"unknown and repeated members in the target", R"({"version":2,"target":{"x":1,"x":2,)" + t.substr(1) + "}", "", 0},
      {"an entry given twice keeps the last", R"({"version":2,"target":)" + t + R"(,"entries":{"a":)" + entry_json() +
           R"(,"a":)" + entry_json(R"(,"n":1)") + "}}", "", 1},
      {"absent optionals", R"({"version":2,"target":)" + t + R"(,"entries":{"a":{"localSize":0,"remoteSize":0,"syncedAt":0}}})", "", 1},
      {"no target", R"({"version":2,"entries":{"a":)" + entry_json() + "}}", kOtherTarget},
      {"null target", R"({"version":2,"target":null})", kOtherTarget},
      {"prefix without its slash", R"({"version":2,"target":)" + target_json("photos") + "}", kOtherTarget},
      {"other bucket", R"({"version":2,"target":{"accountContextId":"acct-1","bucket":"other","prefix":"photos/","folder":"/home/u/Photos"}})", kOtherTarget},
      {"trailing text", R"({"version":2,"target":)" + t + "} x", kMalformed},
      {"two documents", R"({"version":2,"target":)" + t + "}{}", kMalformed},
      {"empty file", "", kMalformed},
      {"blank file", " \n", kMalformed},
      {"top level array", "[]", kMalformed},
      {"no version", R"({"target":)" + t + "}", kMalformed},
      {"negative version", R"({"version":-1,"target":)" + t + "}", kMalformed},
      {"version past 32 bits", R"({"version":4294967296,"target":)" + t + "}", kMalformed},
      {"fractional version", R"({"version":2.0,"target":)" + t + "}", kMalformed},
      {"version twice", R"({"version":2,"version":2,"target":)" + t + "}", kMalformed},
      {"entries twice", R"({"version":2,"target":)" + t + R"(,"entries":{},"entries":{}})", kMalformed},
      {"a target member twice", R"({"version":2,"target":{"bucket":"x",)" + t.substr(1) + "}", kMalformed},
      {"an entry member twice", R"({"version":2,"target":)" + t + R"(,"entries":{"a.b":{"remoteSize":1,)" +
           entry_json().substr(1) + "}}", kMalformed},
      {"entries null", R"({"version":2,"target":)" + t + R"(,"entries":null})", kMalformed},
      {"entries a list", R"({"version":2,"target":)" + t + R"(,"entries":[]})", kMalformed},
      {"an entry that is no object", R"({"version":2,"target":)" + t + R"(,"entries":{"a":1}})", kMalformed},
      {"negative size", R"({"version":2,"target":)" + t + R"(,"entries":{"a":{"localSize":-1,"remoteSize":0,"syncedAt":0}}})", kMalformed},
      {"missing syncedAt", R"({"version":2,"target":)" + t + R"(,"entries":{"a":{"localSize":1,"remoteSize":0}}})", kMalformed},
      {"fractional time", R"({"version":2,"target":)" + t + R"(,"entries":{"a":{"localSize":1,"remoteSize":0,"syncedAt":1.5}}})", kMalformed},
      {"hash of the wrong type", R"({"version":2,"target":)" + t + R"(,"entries":{"a":{"localSize":1,"localHash":3,"remoteSize":0,"syncedAt":1}}})", kMalformed},
      {"target a text", R"({"version":2,"target":"x"})", kMalformed},
      {"nested without end", R"({"version":2,"deep":)" + std::string(600, '[') + std::string(600, ']') + "}", kMalformed},
  };
  for (const Case& c : cases) {
    // Overwrites the file of the previous case, so no case depends on the ones before it.
    put_file(c.text);
    Loaded loaded = load();
    if (c.warning.empty()) {
      EXPECT_EQ(loaded.log, "") << c.name;
    } else {
      EXPECT_EQ(count_lines(loaded.log, c.warning), 1) << c.name << "\n" << loaded.log;
      // Counting WARN lines as well catches a second, different warning that the first check would
      // miss.
      EXPECT_EQ(count_lines(loaded.log, "WARN"), 1) << c.name << "\n" << loaded.log;
      EXPECT_THAT(loaded.log, HasSubstr(file().string())) << c.name;
    }
    EXPECT_EQ(loaded.baseline.entries().size(), c.entries) << c.name;
    // Holds for refused files too: the baseline describes the wanted target, never the one found
    // in the file, so a later save can replace the file.
    EXPECT_EQ(loaded.baseline.target(), target_) << c.name;
    // A file this build does not use stays as it was.
    EXPECT_EQ(qv::testing::read_file(file()), c.text) << c.name;
  }
}

TEST_F(BaselineTest, TheOtherTargetWarningNamesTheVersionAndNoMatch) {
  // A version above the one that saves write is no damage in itself. The file parses, fails on its
  // null target, and the log then names the version it carried.
  put_file(R"({"version":7,"target":null})");
  Loaded loaded = load();
  EXPECT_THAT(loaded.log, HasSubstr("version=7"));
  EXPECT_THAT(loaded.log, HasSubstr("matched=false"));
}

TEST_F(BaselineTest, TheLastOfARepeatedEntryAndUnknownMembersSurviveASave) {
  // Three repeats at three levels: keep resolves to {"v":2}, the second entry for a replaces the
  // first, and inside it n resolves to 2.
  put_file(R"({"version":1,"keep":{"v":1},"keep":{"v":2},"target":)" + target_json() + R"(,"entries":{"a":)" + entry_json() +
           R"(,"a":)" + entry_json(R"(,"n":1,"n":2)") + "}}");
  Loaded loaded = load();
  ASSERT_EQ(loaded.log, "");
  ASSERT_NE(loaded.baseline.find("a"), nullptr);
  EXPECT_EQ(loaded.baseline.find("a")->extra, (JsonMembers{{"n", 2}}));
  // Forgetting a path that isn't there must not count as a change, or a cycle that changed nothing
  // would rewrite the file.
  loaded.baseline.forget("gone");
  EXPECT_EQ(loaded.baseline.changes(), 0u);
  // Without this record the save would be skipped as unchanged and the checks below would read the
  // original text.
  loaded.baseline.record("b", sample_entry());
  ASSERT_TRUE(save_baseline(loaded.baseline, clock_));
  const std::string text = qv::testing::read_file(file());
  // The unknown member stays with its entry, after the known ones, and the next entry follows
  // directly.
  EXPECT_THAT(text, HasSubstr(R"("syncedAt":9,"n":2},"b":)"));
  EXPECT_THAT(text, HasSubstr(R"(}},"keep":{"v":2}})"));
  // The file was read as version 1; a save writes 2 whatever version it came from.
  EXPECT_THAT(text, HasSubstr(R"({"version":2,)"));
}

TEST_F(BaselineTest, RecordCountsEveryCallAndKeepsTheReplacedEntrysUnknownMembers) {
  SyncBaseline baseline(file(), target_, clock_.now());
  BaselineEntry first = sample_entry();
  // One member that the second record doesn't mention and one that it does, to tell keeping from
  // overwriting.
  first.extra = {{"old", 1}, {"both", "old"}};
  baseline.record("p", first);
  BaselineEntry second = sample_entry();
  second.local_size = 6;
  second.extra = {{"both", "new"}};
  // Known fields are replaced outright, so the size becomes 6. Unknown ones are merged with the
  // new value winning: both turns into new and old is carried over.
  baseline.record("p", second);
  // Records an identical entry. It still counts, so three calls give 3 changes; record doesn't
  // compare old and new.
  baseline.record("p", second);
  EXPECT_EQ(baseline.changes(), 3u);
  ASSERT_NE(baseline.find("p"), nullptr);
  EXPECT_EQ(baseline.find("p")->local_size, 6u);
  EXPECT_EQ(baseline.find("p")->extra, (JsonMembers{{"both", "new"}, {"old", 1}}));
  baseline.forget("p");
  // The first forget removes the entry and brings the count to 4; the second finds nothing and
  // leaves it there.
  baseline.forget("p");
  EXPECT_EQ(baseline.changes(), 4u);
  EXPECT_EQ(baseline.find("p"), nullptr);
}

TEST_F(BaselineTest, NothingChangedTouchesNoFileAndAFreshStartKeepsTheOldFileUntilASave) {
  SyncBaseline empty(file(), target_, clock_.now());
  // Success here means there was nothing to do: not even the job directory is created.
  ASSERT_TRUE(save_baseline(empty, clock_));
  EXPECT_FALSE(fs::exists(job_dir()));

  put_file("not json");
  Loaded loaded = load();
  EXPECT_EQ(count_lines(loaded.log, kMalformed), 1);
  // The load fell back to an empty baseline with no changes, so this save succeeds without writing
  // and the damaged file survives.
  ASSERT_TRUE(save_baseline(loaded.baseline, clock_));
  EXPECT_EQ(qv::testing::read_file(file()), "not json");
  loaded.baseline.record("a", sample_entry());
  // Moves the clock away from the time of the load, so that saved_at() can match now only if the
  // save itself set it.
  clock_.advance(std::chrono::seconds(3));
  ASSERT_TRUE(save_baseline(loaded.baseline, clock_));
  EXPECT_EQ(loaded.baseline.saved_at(), clock_.now());
  EXPECT_EQ(load().baseline.entries().size(), 1u);
}

TEST_F(BaselineTest, MissingAndUnreadableFiles) {
  Loaded missing = load();
  // A missing file is the normal state of a job that hasn't saved yet, so it must load without a
  // warning.
  EXPECT_EQ(missing.log, "");
  EXPECT_TRUE(missing.baseline.entries().empty());

  // A directory in the file's place makes the read fail for any user, which removing read
  // permission wouldn't do for root.
  fs::create_directories(file());
  Loaded unreadable = load();
  EXPECT_EQ(count_lines(unreadable.log, "cannot read a sync baseline"), 1) << unreadable.log;
  EXPECT_THAT(unreadable.log, HasSubstr("Is a directory"));
}

// The limit is inclusive: 11 bytes pass with a limit of 11. With 10 or 4 the call returns an error
// instead of the first bytes, so a caller can't mistake a cut-off file for a whole one.
TEST_F(BaselineTest, TheStoreReadTakesAFileAtItsLimitAndRefusesOneByteMore) {
  const fs::path path = write("eleven", "01234567890");
  EXPECT_EQ(read_store_file(path, 11).value(), "01234567890");
  EXPECT_EQ(read_store_file(path, 10).error().code, std::errc::file_too_large);
  EXPECT_EQ(read_store_file(path, 4).error().code, std::errc::file_too_large);
}

TEST_F(BaselineTest, TheEntryCapRefusesOneMoreAndLeavesTheFile) {
  SyncBaseline baseline(file(), target_, clock_.now());
  BaselineEntries entries;
  // Adding 1000000 gives every key seven digits, so text order equals number order and the hint at
  // the end is right each time, which keeps filling the map cheap.
  for (std::size_t i = 0; i < kMaxBaselineEntries; ++i) entries.emplace_hint(entries.end(), std::to_string(1000000 + i), BaselineEntry{});
  SyncBaseline full(file(), target_, clock_.now(), entries);
  // Records a path already present. The count stays exactly at the cap, while the change makes the
  // save really write.
  full.record("1000000", BaselineEntry{});
  ASSERT_TRUE(save_baseline(full, clock_));
  const auto written = fs::file_size(file());

  SyncBaseline over(file(), target_, clock_.now(), std::move(entries));
  // A new path, which takes the count from 200000 to 200001.
  over.record("x", BaselineEntry{});
  std::expected<void, CoreError> saved;
  const std::string log = captured_stderr([&] { saved = save_baseline(over, clock_); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), CoreError::internal("This sync job covers 200001 files, more than the 200000 Quorvane can "
                                               "track. Narrow the folder or the prefix and the job will run again."));
  EXPECT_EQ(count_lines(log, "a sync job's baseline is over the cap"), 1);
  EXPECT_THAT(log, HasSubstr("entries=200001"));
  // The change stays pending, so a later save tries again and doesn't report success for work that
  // was never stored.
  EXPECT_EQ(over.changes(), 1u);
  EXPECT_EQ(fs::file_size(file()), written);
}

TEST_F(BaselineTest, WriteAndEncodingFailuresKeepTheChangesAndTheOldFile) {
  // With a regular file at this path the job directory can't be created, so the write fails.
  qv::testing::write_file(dir_.path() / "job", "a file where the job directory should be");
  SyncBaseline blocked(file(), target_, clock_.now());
  blocked.record("a", sample_entry());
  std::expected<void, CoreError> saved;
  std::string log = captured_stderr([&] { saved = save_baseline(blocked, clock_); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), CoreError::internal("Could not save what this sync job has already transferred."));
  EXPECT_EQ(count_lines(log, "could not write a sync baseline"), 1) << log;
  // The failed write must not reset the count; otherwise the next save would be skipped and the
  // transfer forgotten.
  EXPECT_EQ(blocked.changes(), 1u);

  BaselineTarget odd = target_;
  // The byte 0xff never occurs in UTF-8, yet a Linux folder name may contain it. JSON text can't
  // carry it, so encoding fails.
  odd.folder = "/home/u/\xff";
  // Needs its own directory, because the job path is taken by a regular file in this test.
  const fs::path other = dir_.path() / "other" / "baseline.json";
  SyncBaseline unencodable(other, odd, clock_.now());
  unencodable.record("a", sample_entry());
  log = captured_stderr([&] { saved = save_baseline(unencodable, clock_); });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), CoreError::internal("Could not save what this sync job has already transferred."));
  EXPECT_EQ(count_lines(log, "a sync baseline could not be encoded"), 1) << log;
  EXPECT_THAT(log, HasSubstr("path contains invalid UTF-8 characters"));
  // Encoding fails before the target file comes into being, so no partial baseline is left to be
  // read later.
  EXPECT_FALSE(fs::exists(other));
}

}  // namespace
}  // namespace qv::sync::testing
