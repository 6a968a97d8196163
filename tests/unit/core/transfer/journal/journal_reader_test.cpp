/*
 * Hand-made journal texts go through the reading functions, and the tables say what should come
 * back. Most texts are the serialized header of download_header() with one fragment swapped, so a
 * case differs from a good journal in a single spot. parse_transfer_journal answers with a header
 * and its parts or with nothing, is_newer_journal picks out versions above the current one, and
 * salvage_journal_upload pulls the upload out of a header that may be unusable otherwise. The last
 * bounds check also reads through a file in a temporary folder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "journal_test_support.h"

namespace qv::transfer::jtest {
namespace {

// The header line of download_header() with `from` replaced by `to`.
std::string reader_header_with(std::string_view from, std::string_view to) {
  std::string line = serialize_journal_header(download_header());
  const std::size_t at = line.find(from);
  // A fragment that is not in the header fails the test here; otherwise the case would quietly run
  // on an unchanged header and prove nothing.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return line;
}

// Keeps the given order and repeats, so {3, 1, 3, 2} becomes four lines with part 3 twice.
std::string reader_parts(const std::vector<std::uint32_t>& numbers) {
  std::string text;
  for (std::uint32_t n : numbers) text += serialize_journal_part(part(n, n)) + "\n";
  return text;
}

TEST(JournalReader, Table) {
  const std::string header = serialize_journal_header(download_header());
  // The serialized header ends in a line feed while a serialized part does not, so the header's
  // last character is cut before CR LF goes on.
  const std::string crlf = header.substr(0, header.size() - 1) + "\r\n" +
                           serialize_journal_part(part(1, 1)) + "\r\n" + serialize_journal_part(part(2, 2)) + "\r\n";
  struct Case {
    const char* name;
    std::string text;
    // False means the parse gives no value at all; parts is then left empty and not compared.
    bool usable;
    std::vector<std::uint32_t> parts;
  };
  // A bad header refuses the whole text, while a bad part line ends the list and keeps the header
  // usable: part 1 without bytes, followed by a good line for part 2, reads as no parts. The size
  // 18446744073709551616 is 2^64 and the part number 4294967296 is 2^32, each one above what its
  // unsigned type holds. A size written as 8388608.0 is refused although its value is whole.
  const Case cases[] = {
      {"lines ending in CR LF", crlf, true, {1, 2}},
      {"direction as an object", reader_header_with("\"direction\":\"Download\"", "\"direction\":{\"Download\":null}"),
       true, {}},
      {"direction object with a value", reader_header_with("\"direction\":\"Download\"", "\"direction\":{\"Download\":1}"),
       false, {}},
      {"direction object with two names",
       reader_header_with("\"direction\":\"Download\"", "\"direction\":{\"Download\":null,\"Upload\":null}"), false, {}},
      {"direction Sync", reader_header_with("\"direction\":\"Download\"", "\"direction\":\"Sync\""), false, {}},
      {"direction in lower case", reader_header_with("\"Download\"", "\"download\""), false, {}},
      {"move stage as an object",
       reader_header_with(",\"createdAt\"", ",\"moveStage\":{\"DeleteSource\":null},\"createdAt\""), true, {}},
      {"move stage null", reader_header_with(",\"createdAt\"", ",\"moveStage\":null,\"createdAt\""), true, {}},
      {"createdAt missing", reader_header_with(",\"createdAt\":1700000000000", ""), false, {}},
      {"required key null", reader_header_with("\"bucket\":\"bkt\"", "\"bucket\":null"), false, {}},
      {"optional key left out", reader_header_with("\"uploadId\":null,", ""), true, {}},
      {"string where a number goes", reader_header_with("\"partSize\":8388608", "\"partSize\":\"8388608\""), false, {}},
      {"fraction in a size", reader_header_with("\"partSize\":8388608", "\"partSize\":8388608.0"), false, {}},
      {"negative size", reader_header_with("\"totalBytes\":20971520", "\"totalBytes\":-1"), false, {}},
      {"size beyond 64 bits", reader_header_with("\"totalBytes\":20971520", "\"totalBytes\":18446744073709551616"),
       false, {}},
      {"version 1", reader_header_with("\"version\":2", "\"version\":1"), false, {}},
      {"version 3", reader_header_with("\"version\":2", "\"version\":3"), false, {}},
      {"white space around the header", " \t" + header.substr(0, header.size() - 1) + " \n", true, {}},
      {"an array as the header", "[1]\n", false, {}},
      {"repeated part numbers keep the first", header + reader_parts({3, 1, 3, 2}), true, {3, 1, 2}},
      {"repeated key in a part", header + "{\"part\":1,\"bytes\":1,\"part\":2}\n" + reader_parts({3}), true, {}},
      {"part number beyond 32 bits", header + "{\"part\":4294967296,\"bytes\":1}\n", true, {}},
      {"part with null etag", header + "{\"part\":1,\"bytes\":1,\"etag\":null,\"checksum\":null}\n", true, {1}},
      {"part missing bytes", header + "{\"part\":1}\n" + reader_parts({2}), true, {}},
      {"part with unknown key", header + "{\"part\":1,\"bytes\":1,\"later\":[{}]}\n", true, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_transfer_journal(c.text);
    // The assertion ends the whole test, so the cases after a mismatch do not run.
    ASSERT_EQ(read.has_value(), c.usable);
    if (!read) continue;
    std::vector<std::uint32_t> numbers;
    for (const JournalPart& p : read->parts) numbers.push_back(p.part);
    EXPECT_EQ(numbers, c.parts);
  }
}

TEST(JournalReader, ValuesReadBack) {
  JournalHeader h = upload_header();
  h.source_modified_nanos = -1500000000;  // before 1970
  // The id holds a quote, a backslash, a line feed, a control byte and a letter outside ASCII. A
  // line feed written raw would split the header over two lines, so equality below also shows that
  // the escaping works.
  h.upload_id = "u\"p\\\n\x01ü";
  h.destination_account_context_id = "acc-2";
  h.destination_bucket = "dst";
  h.destination_key = "k";
  h.move_stage = MoveStage::DeleteSource;
  h.move_destination_etag = "\"d\"";
  JournalPart p{7, 99, "\"e\"", "crc32:AAAAAA=="};
  auto read = parse_transfer_journal(journal_text(h, {p}));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->header, h);
  EXPECT_EQ(read->parts, std::vector<JournalPart>{p});
}

TEST(JournalReader, BoundsRefuseWhatNoPlanWrites) {
  const std::string header = serialize_journal_header(download_header());
  std::string many = header;
  // Numbers run from 1 without repeats, so no line is dropped as a duplicate and the count below
  // must equal the bound.
  for (std::size_t i = 1; i <= kMaxJournalPartLines; ++i) many += "{\"part\":" + std::to_string(i) + ",\"bytes\":1}\n";
  auto at_limit = parse_transfer_journal(many);
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->parts.size(), kMaxJournalPartLines);
  // One line beyond the bound refuses the whole text; the parts read up to there are not handed
  // out.
  EXPECT_FALSE(parse_transfer_journal(many + "{\"part\":0,\"bytes\":1}\n").has_value());

  // A line may take the whole bound, so a long header or part line is still read.
  std::string padded = reader_header_with("\"bucket\"", "\"pad\":\"" + std::string(2u << 20, 'x') + "\",\"bucket\"");
  // The padding is 2u << 20, or 2097152, characters under a key the reader does not know and
  // therefore skips.
  EXPECT_TRUE(parse_transfer_journal(padded).has_value());
  std::string long_part = header + "{\"part\":1,\"bytes\":1,\"pad\":\"" + std::string(2u << 20, 'x') + "\"}\n";
  auto kept = parse_transfer_journal(long_part);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->parts.size(), 1u);

  // Each round adds 65536 spaces and a line feed, and the loop stops at the first size above the
  // bound. The header in front is a good one.
  std::string big = header;
  while (big.size() <= kMaxJournalFileBytes) big += std::string(1 << 16, ' ') + "\n";
  EXPECT_FALSE(parse_transfer_journal(big).has_value());
  qv::testing::TempDir dir;
  qv::testing::write_file(dir / "big.jsonl", big);
  // The raw read and the parsing read both refuse the file.
  EXPECT_FALSE(read_journal_text(dir / "big.jsonl").has_value());
  EXPECT_FALSE(read_transfer_journal_file(dir / "big.jsonl").has_value());
}

TEST(JournalReader, NewerVersions) {
  struct Case {
    const char* name;
    std::string text;
    bool newer;
  };
  // Version 3 is unusable to the parser in the first table, yet true here, which lets a caller
  // tell a newer program's journal from a damaged one. Unknown fields do not matter, but the
  // version has to be a whole number given once in a complete object: 3.5, "3" and a repeated key
  // answer false.
  const Case cases[] = {
      {"version 3 of the same shape", reader_header_with("\"version\":2", "\"version\":3"), true},
      {"version 9 with unknown fields only", "{\"version\":9,\"whatever\":[1]}\n", true},
      {"version 2", serialize_journal_header(download_header()), false},
      {"version 1", reader_header_with("\"version\":2", "\"version\":1"), false},
      {"version as text", "{\"version\":\"3\"}\n", false},
      {"version with a fraction", "{\"version\":3.5}\n", false},
      {"version given twice", "{\"version\":3,\"version\":3}\n", false},
      {"torn header", "{\"version\":3,\"direc", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_newer_journal(c.text), c.newer) << c.name;
}

TEST(JournalReader, SalvagedUploads) {
  const std::string with_id = reader_header_with("\"uploadId\":null", "\"uploadId\":\"up-9\"");
  // Works on its own copy, so with_id stays intact for the next case. A missing fragment makes
  // find return npos, and replace then throws std::out_of_range, which fails the test.
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    // Empty when nothing may be salvaged.
    std::optional<std::string> upload;
  };
  // Salvage asks less than the parser: an old version or a missing createdAt does not matter, nor
  // does a torn line after the header. It still needs a whole header object with a bucket and an
  // upload id that is a string with at least one character.
  const Case cases[] = {
      {"old version", replaced(with_id, "\"version\":2", "\"version\":1"), "up-9"},
      {"no createdAt", replaced(with_id, ",\"createdAt\":1700000000000", ""), "up-9"},
      {"torn part line after it", with_id + "{\"part\":1,\"by", "up-9"},
      {"no upload", reader_header_with("\"version\":2", "\"version\":1"), std::nullopt},
      {"empty upload id", reader_header_with("\"uploadId\":null", "\"uploadId\":\"\""), std::nullopt},
      {"upload id a number", reader_header_with("\"uploadId\":null", "\"uploadId\":7"), std::nullopt},
      {"no bucket", replaced(with_id, "\"bucket\":\"bkt\",", ""), std::nullopt},
      {"torn header", with_id.substr(0, 60), std::nullopt},
      {"not an object", "[\"up-9\"]\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto salvaged = salvage_journal_upload(c.text);
    ASSERT_EQ(salvaged.has_value(), c.upload.has_value()) << c.text;
    if (!salvaged) continue;
    // The id alone could not be aborted; account, bucket and key say where it lives, so they are
    // checked with it.
    EXPECT_EQ(salvaged->upload_id, c.upload);
    EXPECT_EQ(salvaged->account_context_id, "acc-1");
    EXPECT_EQ(salvaged->bucket, "bkt");
    EXPECT_EQ(salvaged->key, "docs/a.bin");
  }
}

}  // namespace
}  // namespace qv::transfer::jtest
