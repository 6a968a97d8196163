/*
 * Pins the text of a transfer journal: its file name, its header line, its part lines and what the
 * parser makes of damaged input. The parser treats the two kinds of line differently: a bad header
 * makes the whole journal unusable, while a bad part line only ends the list and keeps the parts
 * before it. Invalid UTF-8 is the exception, as it spoils the journal even inside a part line.
 * Most tests start from one good header and change a single thing.
 */
#include "core/transfer/journal/journal_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qv::transfer {
namespace {

// Upload id, etag, destination and move fields stay unset, so tests can add the one they need to a
// copy.
JournalHeader download_header() {
  JournalHeader h;
  h.direction = TransferDirection::Download;
  h.account_context_id = "acct-1";
  h.bucket = "b";
  h.key = "k";
  h.local_path = "/tmp/k";
  h.total_bytes = 10;
  h.part_size = 5;
  h.created_at = 1700000000000;
  return h;
}

TEST(JournalName, DependsOnIdentityOnly) {
  JournalHeader a = download_header();
  const std::string name = journal_file_name(a);
  // 64 hex digits of the digest plus the 6 characters of ".jsonl".
  EXPECT_EQ(name.size(), 70u);
  EXPECT_TRUE(name.ends_with(".jsonl"));

  // None of these four fields may reach the name; otherwise a change in one of them would point to
  // a different file and the saved progress would not be found.
  JournalHeader b = a;
  b.etag = "e";
  b.total_bytes = 99;
  b.part_size = 1;
  b.created_at = 1;
  EXPECT_EQ(journal_file_name(b), name);

  JournalHeader c = a;
  c.destination_bucket = "other";
  EXPECT_NE(journal_file_name(c), name);

  JournalHeader copy = a;
  copy.direction = TransferDirection::Copy;
  JournalHeader move = a;
  move.direction = TransferDirection::Move;
  EXPECT_NE(journal_file_name(copy), journal_file_name(move));
}

TEST(JournalName, HashesLengthPrefixedItems) {
  // The digest of five items: "down", "acct-1", "b", "k", "" with 8-byte little-endian lengths.
  JournalHeader h = download_header();
  h.local_path.clear();
  // Joined without lengths, "b" + "k" and "bk" + "" give the same bytes. The lengths 1, 1 against
  // 2, 0 keep the two names apart.
  JournalHeader shifted = h;
  shifted.bucket = "bk";
  shifted.key = "";
  EXPECT_NE(journal_file_name(h), journal_file_name(shifted));
}

TEST(JournalHeaderText, WritesNullsAndOmitsOptionalKeys) {
  // An unset upload id or etag is written as null, while an unset modification time or move stage
  // leaves its key out altogether.
  EXPECT_EQ(serialize_journal_header(download_header()),
            "{\"version\":2,\"direction\":\"Download\",\"accountContextId\":\"acct-1\",\"bucket\":\"b\","
            "\"key\":\"k\",\"localPath\":\"/tmp/k\",\"totalBytes\":10,\"partSize\":5,\"uploadId\":null,"
            "\"etag\":null,\"createdAt\":1700000000000}\n");
  JournalHeader move = download_header();
  move.direction = TransferDirection::Move;
  move.source_modified_nanos = -5;
  move.move_stage = MoveStage::DeleteSource;
  move.key = "a\"b\\c\n\x01é";
  const std::string line = serialize_journal_header(move);
  EXPECT_NE(line.find("\"key\":\"a\\\"b\\\\c\\n\\u0001é\""), std::string::npos);
  EXPECT_NE(line.find("\"sourceModifiedNanos\":-5,\"moveStage\":\"DeleteSource\",\"createdAt\""), std::string::npos);
  auto back = parse_transfer_journal(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->header, move);
}

TEST(JournalParts, TextAndOrder) {
  EXPECT_EQ(serialize_journal_part(JournalPart{3, 7, "e", std::nullopt}), "{\"part\":3,\"bytes\":7,\"etag\":\"e\"}");
  const std::string header = serialize_journal_header(download_header());
  // Parts keep the order of the file, here 3, 1, 2, and the first line for a part wins, so part 3
  // has 1 byte and not 9. A carriage return before the line feed, a missing etag and a null
  // checksum are all accepted.
  auto read = parse_transfer_journal(header + "{\"part\":3,\"bytes\":1}\r\n{\"part\":1,\"bytes\":1}\n"
                                              "{\"part\":3,\"bytes\":9}\n{\"part\":2,\"bytes\":1,\"checksum\":null}\n");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->parts.size(), 3u);
  EXPECT_EQ(read->parts[0].part, 3u);
  EXPECT_EQ(read->parts[0].bytes, 1u);
  EXPECT_EQ(read->parts[1].part, 1u);
  EXPECT_EQ(read->parts[2].part, 2u);
}

TEST(JournalRead, Table) {
  const std::string header = serialize_journal_header(download_header());
  std::string without_newline = header.substr(0, header.size() - 1);
  std::string extra_key = header;
  // Goes in right after the opening brace; the nested value shows that an unknown key is skipped
  // whole, whatever it holds.
  extra_key.insert(1, "\"later\":{\"x\":[1]},");
  std::string version3 = header;
  // 11 is the length of the text "version":2 with its quotes.
  version3.replace(version3.find("\"version\":2"), 11, "\"version\":3");
  std::string lower_stage = header;
  lower_stage.insert(lower_stage.find(",\"createdAt\""), ",\"moveStage\":\"deletesource\"");
  std::string duplicate = header;
  // The real bucket follows later in the line, so the key occurs twice, which is refused rather
  // than letting either value win.
  duplicate.insert(1, "\"bucket\":\"x\",");

  struct Case {
    const char* name;
    std::string text;
    bool usable;
    // Compared only for usable texts. With a blank or torn line after part 1 the count is 1, and
    // with a bad first part line it is 0.
    std::size_t parts;
  } cases[] = {
      {"header only", header, true, 0},
      {"header without final line feed", without_newline, true, 0},
      {"unknown header key", extra_key, true, 0},
      {"other version", version3, false, 0},
      {"stage in other case", lower_stage, false, 0},
      {"repeated key", duplicate, false, 0},
      {"empty", "", false, 0},
      {"blank first line", "\n" + header, false, 0},
      {"invalid utf-8", header + "{\"part\":1,\"bytes\":1,\"etag\":\"\xff\"}\n", false, 0},
      {"blank line ends parts", header + "{\"part\":1,\"bytes\":1}\n\n{\"part\":2,\"bytes\":1}\n", true, 1},
      {"torn last line", header + "{\"part\":1,\"bytes\":1}\n{\"part\":2,\"by", true, 1},
      {"trailing garbage ends parts", header + "{\"part\":1,\"bytes\":1} x\n", true, 0},
      {"negative part number", header + "{\"part\":-1,\"bytes\":1}\n", true, 0},
  };
  for (const Case& c : cases) {
    auto read = parse_transfer_journal(c.text);
    EXPECT_EQ(read.has_value(), c.usable) << c.name;
    if (read && c.usable) {
      EXPECT_EQ(read->parts.size(), c.parts) << c.name;
    }
  }
}

TEST(JournalRead, MissingFileIsAbsent) {
  EXPECT_FALSE(read_transfer_journal_file("/nonexistent/dir/x.jsonl"));
  const auto dir = std::filesystem::temp_directory_path() / "qv-journal-read";
  std::filesystem::create_directories(dir);
  // The path exists but is a directory, which must read as absent just like a missing file.
  EXPECT_FALSE(read_transfer_journal_file(dir));
  const auto file = dir / "j.jsonl";
  std::ofstream(file) << serialize_journal_header(download_header());
  EXPECT_TRUE(read_transfer_journal_file(file));
  std::filesystem::remove_all(dir);
}

TEST(JsonlFile, Names) {
  // The extension must be exactly ".jsonl" in lower case with a name before it: "a.b.jsonl"
  // passes, while ".jsonl" has no stem and "a.jsonl.tmp" ends in another extension.
  struct Case {
    const char* path;
    bool expected;
  } cases[] = {{"a.jsonl", true},     {"/x/y/abc.jsonl", true}, {".jsonl", false},    {"a.JSONL", false},
               {"a.jsonl.tmp", false}, {"", false},             {"/", false},         {"a/..", false},
               {"a.json", false},      {"a.b.jsonl", true},      {"jsonl", false}};
  for (const Case& c : cases) EXPECT_EQ(is_jsonl_file(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace qv::transfer
