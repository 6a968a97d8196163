/*
 * Fills a journal folder with good, damaged and unrelated files, runs the pruning and checks which
 * names survive and what is logged. Whether a journal goes depends on its content as well as its
 * name, and other files in the folder must be left alone. Pruning belongs before the first journal
 * is opened: once the store has opened one, the prune must delete nothing, since a half-written
 * file may be in use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/transfer/journal/journal_scan.h"
#include "journal_test_support.h"

namespace qv::transfer::jtest {
namespace {

using PruneTest = JournalTest;

// Swaps one piece of a good header for another, so each case has a single defect. `from` must
// occur in the line; otherwise find returns npos and replace throws.
std::string prune_header_with(std::string_view from, std::string_view to) {
  std::string line = serialize_journal_header(download_header());
  line.replace(line.find(from), from.size(), to);
  return line;
}

// Two good parts and a third cut off: still readable.
std::string prune_torn_parts() {
  // The last line stops inside a key with no line feed, as a write cut short would leave it. The
  // header before it is whole, so the journal must be kept.
  return serialize_journal_part(part(1)) + "\n" + serialize_journal_part(part(2)) + "\n{\"part\":3,\"by";
}

TEST_F(PruneTest, DeletesWhatNothingCanReadAndKeepsTheRest) {
  const std::string good = journal_file_name(download_header());
  // The digest part of the name; cases replace its last digit to get more names shaped like real
  // journals.
  const std::string hex = good.substr(0, 64);
  struct Entry {
    std::string name;
    std::string text;  // "<dir>" makes a directory
    bool kept;
    // Kept apart from `kept` because the two can differ: the leftover temporary of a journal is
    // deleted but adds nothing to the logged total.
    bool counted;
  };
  // Version 1 is deleted but version 3 stays, although the parser refuses that one too. The name
  // need not be a digest: notes.jsonl stays for its good header and broken.jsonl goes for its bad
  // one.
  const std::vector<Entry> entries = {
      {good, journal_text(download_header(), {part(1)}), true, false},
      {hex.substr(0, 63) + "0.jsonl", "", false, true},
      {hex.substr(0, 63) + "1.jsonl", prune_header_with("\"version\":2", "\"version\":1"), false, true},
      {hex.substr(0, 63) + "2.jsonl", prune_header_with("\"version\":2", "\"version\":3"), true, false},
      {hex.substr(0, 63) + "3.jsonl", prune_header_with(",\"createdAt\":1700000000000", ""), false, true},
      {hex.substr(0, 63) + "4.jsonl", prune_header_with("\"Download\"", "\"Sync\""), false, true},
      {hex.substr(0, 63) + "5.jsonl", std::string("\xc3\x28\n", 3), false, true},
      {hex.substr(0, 63) + "6.jsonl",
       serialize_journal_header(download_header()) + prune_torn_parts(), true, false},
      {"notes.jsonl", serialize_journal_header(download_header()), true, false},
      {"broken.jsonl", "{", false, true},
      {good + ".tmp", "half", false, false},
      {"x.tmp", "keep", true, false},
      {".jsonl.tmp", "keep", true, false},
      {".jsonl", "", true, false},
      {"a.JSONL", "", true, false},
      {"a.txt", "", true, false},
      {"folder.jsonl", "<dir>", true, true},
  };
  fs::create_directories(dir());
  for (const Entry& e : entries) {
    if (e.text == "<dir>") {
      // The inner folder makes the directory non-empty, so a plain remove cannot delete it.
      fs::create_directories(dir() / e.name / "inside");
    } else {
      qv::testing::write_file(dir() / e.name, e.text);
    }
  }
  ::testing::internal::CaptureStderr();
  run(prune_journals_at_start(store));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Added up from the table, so a new case needs no change here; as it stands the log must say
  // pruned=7.
  std::uint64_t counted = 0;
  for (const Entry& e : entries) {
    EXPECT_EQ(fs::exists(dir() / e.name), e.kept) << e.name;
    counted += e.counted ? 1 : 0;
  }
  EXPECT_NE(log.find("INFO quorvane_core::transfer::queue: retired transfer journals nothing could read pruned=" +
                     std::to_string(counted)),
            std::string::npos)
      << log;
}

TEST_F(PruneTest, NothingToDoLogsNothing) {
  // First the folder is missing, then it exists but is empty; both are ordinary starts and must
  // give 0 without a log line.
  for (bool make_dir : {false, true}) {
    if (make_dir) fs::create_directories(dir());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(prune_unreadable_journals(store)), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(PruneTest, StaysAwayOnceThisRunOpenedAJournal) {
  // Opening through the same store is what makes the prune below stand back.
  auto journal = run(open_transfer_journal(download_header(), store));
  ASSERT_TRUE(journal.has_value());
  qv::testing::write_file(dir() / "broken.jsonl", "{");
  // On a fresh start both files would be deleted, one as unreadable and one as a leftover
  // temporary. That both survive shows that the whole prune was skipped.
  qv::testing::write_file(journal->path().string() + ".tmp", "mid-write");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(prune_unreadable_journals(store)), 0u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("not pruning transfer journals: this run has already opened one, so a file that cannot be read "
                     "here may be one it is mid-write on"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::exists(dir() / "broken.jsonl"));
  EXPECT_TRUE(fs::exists(journal->path().string() + ".tmp"));
}

TEST(JournalTemporaryName, Names) {
  struct Case {
    const char* name;
    bool temporary;
  };
  // Only the exact lower-case ending ".jsonl.tmp" counts, with at least one character before it in
  // the file name; a leading folder makes no difference.
  const Case cases[] = {{"a.jsonl.tmp", true}, {"/d/a.jsonl.tmp", true}, {".jsonl.tmp", false}, {"a.tmp", false},
                        {"a.JSONL.tmp", false}, {"a.jsonl.TMP", false}, {"a.jsonl", false}, {".tmp", false}};
  for (const Case& c : cases) EXPECT_EQ(is_journal_temporary(c.name), c.temporary) << c.name;
}

}  // namespace
}  // namespace qv::transfer::jtest
