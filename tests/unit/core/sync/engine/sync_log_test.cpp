/*
 * Exercises a job's log file of one JSON entry per line: opening, numbering, appending, rotating,
 * paging and parsing. Opening reads the file's tail to find the next number and the size, and
 * appending then works from those two values in the SyncLog, which it updates as it writes. The
 * tests therefore write raw file content first, open the log, append, and compare the file's bytes
 * with the state in memory. Paging and line parsing are checked on hand-made content, including
 * torn, foreign and out-of-range lines.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/sync/engine/sync_log.h"
#include "core/sync/jobs/sync_json.h"
#include "tests/unit/core/sync/jobs/sync_test_support.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::write_file;
using testing::captured_log;
using testing::contains;

// Number and job id stay unset because append_sync_log fills them in from the log.
SyncLogEntry entry_of(SyncLogKind kind, std::int64_t at = 5) {
  SyncLogEntry entry;
  entry.at = at;
  entry.kind = kind;
  entry.level = level_of(kind);
  return entry;
}

// Goes through the real JSON writer but with a number of the caller's choice, so a test can lay
// down any sequence. The newline is included; callers strip it before parsing.
std::string line_of(std::uint64_t seq, std::string_view job = "sync-1") {
  SyncLogEntry entry = entry_of(SyncLogKind::Uploaded);
  entry.seq = seq;
  entry.job_id = std::string(job);
  entry.path = "a.txt";
  std::string out;
  append_log_entry_json(out, entry);
  return out + "\n";
}

class SyncLogTest : public testing::SyncTest {
 protected:
  SyncLogTest() { fs::create_directories(job_dir()); }
  fs::path job_dir() const { return dir.path() / "sync" / "sync-1"; }
  fs::path log_file() const { return job_dir() / "log.jsonl"; }
};

TEST_F(SyncLogTest, TheFirstEntryOfANewLogIsOneAndEveryKeyIsWritten) {
  SyncLog log = open_sync_log("sync-1", job_dir());
  SyncLogEntry failed = entry_of(SyncLogKind::Failed, -3);
  // Both this number and the job id below are overwritten on append: the entry comes back as 1 and
  // "sync-1".
  failed.seq = 99;
  failed.job_id = "other";
  failed.path = "dir/\"q\".txt";
  failed.attempt = 2;
  failed.next_retry_at = 7;
  failed.error = CoreError::throttled(std::nullopt, "Slow down.");
  const SyncLogEntry numbered = append_sync_log(log, failed);
  EXPECT_EQ(numbered.seq, 1u);
  EXPECT_EQ(numbered.job_id, "sync-1");
  EXPECT_EQ(qv::testing::file_mode(log_file()) & 0777, 0600u);
  const std::string expected =
      R"({"seq":1,"at":-3,"jobId":"sync-1","level":"Error","kind":"Failed","path":"dir/\"q\".txt","conflictPath":null,)"
      R"("bytes":null,"attempt":2,"nextRetryAt":7,"error":{"kind":"Throttled","retryAfterMs":null,"message":"Slow down."},)"
      R"("counts":null})"
      "\n";
  EXPECT_EQ(read_file(log_file()), expected);
  // The size counts the newline too, while the parser takes the line without it.
  EXPECT_EQ(log.size, expected.size());
  EXPECT_EQ(parse_sync_log_line(expected.substr(0, expected.size() - 1)), numbered);
}

TEST_F(SyncLogTest, NumberingGoesOnFromTheNewestLineThatReads) {
  struct Case {
    std::string name;
    std::string content;
    std::uint64_t next;
  };
  const std::vector<Case> cases = {
      {"missing", "", 1},
      {"plain", line_of(4) + line_of(9) + line_of(2), 3},
      {"newest cut short", line_of(4) + line_of(7).substr(0, 20), 5},
      {"carriage returns", line_of(4).insert(line_of(4).size() - 1, "\r"), 5},
      {"newest unreadable kind", line_of(4) + "{\"seq\":8,\"at\":0,\"jobId\":\"j\",\"level\":\"Info\",\"kind\":\"uploaded\"}\n", 5},
      {"at the top", line_of(18446744073709551615ULL), 18446744073709551615ULL},
      {"nothing reads in the tail", line_of(4) + std::string(70000, 'x') + "\n", 1},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, so that "missing" really has no file.
    fs::remove_all(job_dir());
    fs::create_directories(job_dir());
    if (c.name != "missing") write_file(log_file(), c.content);
    SyncLog log = open_sync_log("sync-1", job_dir());
    EXPECT_EQ(log.next_seq, c.next) << c.name;
    // The size covers the whole file, unreadable bytes included, since later appends build on it.
    EXPECT_EQ(log.size, c.content.size()) << c.name;
  }
}

TEST_F(SyncLogTest, AnEntryAfterATornLineStartsOnALineOfItsOwn) {
  // The second line stops after 30 bytes and has no newline. It does not parse, so its number 2 is
  // free for the next entry.
  const std::string torn = line_of(1) + line_of(2).substr(0, 30);
  write_file(log_file(), torn);
  SyncLog log = open_sync_log("sync-1", job_dir());
  append_sync_log(log, entry_of(SyncLogKind::CycleStarted));
  const std::string text = read_file(log_file());
  EXPECT_EQ(log.size, text.size());
  // Skips the newline that the append puts in front to close the torn line. Without it the new
  // entry would be glued to the fragment and neither would read.
  const std::string last = text.substr(torn.size() + 1);
  ASSERT_EQ(text[torn.size()], '\n');
  auto entry = parse_sync_log_line(last.substr(0, last.size() - 1));
  ASSERT_TRUE(entry) << text;
  EXPECT_EQ(entry->seq, 2u);
  EXPECT_EQ(entry->kind, SyncLogKind::CycleStarted);
}

TEST_F(SyncLogTest, RotationKeepsTheNewestMegabyteFromALineStart) {
  // Lines of 1000 bytes until the file is 10 bytes short of the threshold.
  std::string content;
  std::uint64_t seq = 1;
  // The padding goes between the closing brace and the newline, where spaces do not stop a line
  // from reading.
  const std::string pad(1000 - line_of(1).size(), ' ');
  while (content.size() + 1000 <= kLogRotateAbove - 10) {
    std::string line = line_of(seq++);
    line.insert(line.size() - 1, pad);
    content += line;
  }
  // One unreadable line of filler brings the file to exactly 10 bytes below the threshold.
  // Numbering on open looks past it to the entry before.
  content += std::string(kLogRotateAbove - 10 - content.size() - 1, 'y') + "\n";
  ASSERT_EQ(content.size(), kLogRotateAbove - 10);
  write_file(log_file(), content);
  SyncLog log = open_sync_log("sync-1", job_dir());

  // A line that takes the size to exactly the threshold does not rotate.
  SyncLogEntry probe = entry_of(SyncLogKind::CycleStarted);
  // Builds the very line the append will write, so that its length is known beforehand.
  probe.seq = log.next_seq;
  probe.job_id = "sync-1";
  std::string probe_line;
  append_log_entry_json(probe_line, probe);
  probe_line += '\n';
  SyncLog exact = log;
  // The copy claims a smaller size than the file has. Claimed size plus line is exactly the
  // threshold, while the real file goes over it, so this also shows that rotation is decided by
  // log.size and not by the file.
  exact.size = kLogRotateAbove - probe_line.size();
  append_sync_log(exact, entry_of(SyncLogKind::CycleStarted));
  EXPECT_EQ(read_file(log_file()), content + probe_line);
  // Puts the content back, so the untouched log, still holding the original size, matches the file
  // again.
  write_file(log_file(), content);

  // Now the size really is 10 bytes short and the new line is longer than that, so this append
  // rotates.
  std::string log_lines = captured_log([&] { append_sync_log(log, entry_of(SyncLogKind::Retrying)); });
  const std::string text = read_file(log_file());
  // The 400 bytes leave room for the new entry, which comes on top of the part kept.
  EXPECT_LE(text.size(), kLogKeptOnRotation + 400);
  EXPECT_EQ(log.size, text.size());
  // Searching back from before the final newline finds the end of the previous line. Everything up
  // to there must be an unchanged end of the old content.
  EXPECT_TRUE(content.ends_with(text.substr(0, text.rfind('\n', text.size() - 2) + 1)));
  // Comes to the length of the text without its last line. For "ab\ncd\n" that is 6 - (6 - 2 - 1)
  // = 3.
  const std::size_t kept = text.size() - (text.size() - text.rfind('\n', text.size() - 2) - 1);
  EXPECT_TRUE(contains(log_lines, "rotated a sync job's log job_id=\"sync-1\" bytes=" + std::to_string(kept)))
      << log_lines;
  // The byte just before the kept part is a newline, so the cut did not split a line.
  EXPECT_EQ(content[content.size() - kept - 1], '\n');
}

TEST_F(SyncLogTest, TheTailOfAFileAtItsLimitIsTheWholeFile) {
  write_file(log_file(), "ab\ncd\n");
  EXPECT_EQ(read_log_tail(log_file(), 6), "ab\ncd\n");
  // The last 5 bytes are "b\ncd\n". A tail that begins inside the file is cut to just after its
  // first newline, which leaves "cd\n"; with 2 bytes, "d\n" leaves nothing.
  EXPECT_EQ(read_log_tail(log_file(), 5), "cd\n");
  EXPECT_EQ(read_log_tail(log_file(), 2), "");
  EXPECT_EQ(read_log_tail(dir.path() / "none", 10), "");
}

TEST_F(SyncLogTest, AnAppendRecreatesAJobDirectoryThatWentMissing) {
  SyncLog log = open_sync_log("sync-1", job_dir());
  append_sync_log(log, entry_of(SyncLogKind::CycleStarted));
  fs::remove_all(dir.path() / "sync");
  // The number comes from the log in memory, so it goes on to 2 although the file with entry 1 is
  // gone.
  EXPECT_EQ(append_sync_log(log, entry_of(SyncLogKind::CycleFinished)).seq, 2u);
  // Position 1 is right after the opening brace: the new file begins with this entry, with no
  // newline before it.
  EXPECT_EQ(read_file(log_file()).find("\"seq\":2"), 1u);
}

TEST_F(SyncLogTest, APageIsTheHighestNumbersFirstBelowTheBound) {
  // Entries 5 and 6 lie before 70000 bytes of junk and are still found, unlike when a log is
  // opened. Entry 7 has no final newline and reads all the same.
  const std::string content = line_of(5) + line_of(6) + "\n" + "   \n" + std::string(70000, 'z') + "\n" + line_of(1) +
                              line_of(2) + line_of(1, "x") + "{\"seq\":3}\n" + line_of(7).substr(0, line_of(7).size() - 1);
  write_file(log_file(), content);
  std::vector<SyncLogEntry> page;
  const std::string log = captured_log([&] { page = read_sync_log_page(job_dir(), std::nullopt, 500); });
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const auto& e : page) got.emplace_back(e.seq, e.job_id);
  // Sorted by number and not by place in the file. The two entries numbered 1 keep their file
  // order.
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::string>>{
                     {7, "sync-1"}, {6, "sync-1"}, {5, "sync-1"}, {2, "sync-1"}, {1, "sync-1"}, {1, "x"}}));
  // The junk and the entry with nothing but a number count as skipped; the empty line and the line
  // of spaces do not.
  EXPECT_TRUE(contains(log, "skipped unreadable lines in a sync job's log skipped=2")) << log;
  // The bound itself is left out: below 6 come 5, 2, 1 and 1, and the limit of 2 keeps the first
  // two.
  EXPECT_EQ(read_sync_log_page(job_dir(), 6, 2).size(), 2u);
  EXPECT_EQ(read_sync_log_page(job_dir(), 6, 2)[0].seq, 5u);
  EXPECT_TRUE(read_sync_log_page(job_dir(), 0, 10).empty());
  EXPECT_TRUE(read_sync_log_page(dir.path() / "never-ran", std::nullopt, 10).empty());
}

}  // namespace
}  // namespace qv::sync

namespace qv::sync {
namespace {

TEST(SyncLogLine, ReadsOnlyWellFormedEntries) {
  // The closing brace is left off so that each case can add its own keys.
  const std::string head = R"({"seq":3,"at":-1,"jobId":"j","level":"Warn","kind":"Skipped")";
  struct Case {
    std::string line;
    bool reads;
  };
  // Unknown keys are accepted, but a repeated key is refused at any depth shown, even inside an
  // unknown value. Optional keys may be null or absent, jobId may not be null, and counts needs
  // more than one of its six numbers. Numbers must be whole and fit their type: 4294967296 is one
  // too many for attempt. After the object just white space may follow.
  const std::vector<Case> cases = {
      {head + "}", true},
      {head + ",\"path\":null,\"bytes\":null,\"counts\":null,\"error\":null}  \t", true},
      {head + ",\"future\":{\"a\":[1,{}]},\"other\":1}", true},
      {head + R"(,"error":{"kind":"Network","message":"m"},"counts":{"uploaded":1,"downloaded":2,"conflicts":3,)"
              R"("skipped":4,"failed":5,"bytes":6}})",
       true},
      {R"({"at":1,"jobId":"j","level":"Warn","kind":"Skipped"})", false},
      {head + ",\"seq\":4}", false},
      {head + ",\"x\":1,\"x\":2}", false},
      {head + ",\"future\":{\"a\":1,\"a\":2}}", false},
      {R"({"seq":3,"at":1,"jobId":"j","level":"Warn","kind":"skipped"})", false},
      {R"({"seq":-3,"at":1,"jobId":"j","level":"Warn","kind":"Skipped"})", false},
      {R"({"seq":3,"at":9223372036854775808,"jobId":"j","level":"Warn","kind":"Skipped"})", false},
      {R"({"seq":3.0,"at":1,"jobId":"j","level":"Warn","kind":"Skipped"})", false},
      {R"({"seq":3,"at":1,"jobId":null,"level":"Warn","kind":"Skipped"})", false},
      {head + ",\"attempt\":4294967296}", false},
      {head + ",\"bytes\":\"1\"}", false},
      {head + ",\"error\":\"Network\"}", false},
      {head + ",\"error\":{\"kind\":\"Nope\",\"message\":\"m\"}}", false},
      {head + ",\"counts\":{\"uploaded\":1}}", false},
      {head + "} x", false},
      {head + "}{}", false},
      {"[" + head + "}]", false},
      {"3", false},
      {"   ", false},
      {head.substr(0, 20), false},
  };
  // Lines in the very form the writer gives them, and near misses of it.
  const std::string written = line_of(12).substr(0, line_of(12).size() - 1);
  // Replaces the first match in a copy. The text must occur in the line, or replace throws.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string line = written;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  // The limits are tried from both sides: 4294967295 fits attempt and one more does not. A leading
  // zero is refused, yet -0 reads. The tab case holds a real tab byte, which JSON allows in a
  // string only when escaped.
  const std::vector<Case> written_cases = {
      {written, true},
      {with("\"seq\":12", "\"seq\":012"), false},
      {with("\"seq\":12", "\"seq\":18446744073709551616"), false},
      {with("\"at\":5", "\"at\":-9223372036854775809"), false},
      {with("\"at\":5", "\"at\":-0"), true},
      {with("Uploaded", "uploaded"), false},
      {with("\"attempt\":null", "\"attempt\":4294967296"), false},
      {with("\"attempt\":null", "\"attempt\":4294967295"), true},
      {with("a.txt", "caf\\u00e9 \\\"q\\\""), true},
      {with("a.txt", "tab\there"), false},
      {with("\"counts\":null", "\"counts\":null,\"counts\":null"), false},
      {written + " ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_sync_log_line(c.line).has_value(), c.reads) << c.line;
  for (const Case& c : written_cases) EXPECT_EQ(parse_sync_log_line(c.line).has_value(), c.reads) << c.line;
  // The escape is decoded to the two UTF-8 bytes of the character.
  EXPECT_EQ(parse_sync_log_line(with("a.txt", "caf\\u00e9"))->path, "caf\xc3\xa9");
  auto plain = parse_sync_log_line(written);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->seq, 12u);
  EXPECT_EQ(plain->path, "a.txt");
  EXPECT_EQ(plain->kind, SyncLogKind::Uploaded);
  EXPECT_EQ(plain->level, SyncLogLevel::Info);
  EXPECT_EQ(plain->job_id, "sync-1");
  // The extremes of each integer type must come back exactly, which a detour through a double
  // would not give.
  auto full = parse_sync_log_line(head + R"(,"path":"p","conflictPath":"q","bytes":18446744073709551615,"attempt":4294967295,)"
                                         R"("nextRetryAt":-9223372036854775808})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->seq, 3u);
  EXPECT_EQ(full->at, -1);
  EXPECT_EQ(full->level, SyncLogLevel::Warn);
  EXPECT_EQ(full->kind, SyncLogKind::Skipped);
  EXPECT_EQ(full->conflict_path, "q");
  EXPECT_EQ(full->bytes, 18446744073709551615ULL);
  EXPECT_EQ(full->attempt, 4294967295u);
  EXPECT_EQ(full->next_retry_at, std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace qv::sync
