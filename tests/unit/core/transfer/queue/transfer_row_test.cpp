// The compact row: pooled texts and their counts, ids read back, and the view, target and
// endpoint a row gives back for what was inserted.
#include <gtest/gtest.h>

#include "core/transfer/grants/grants.h"
#include "core/transfer/queue/shared_text.h"
#include "core/transfer/queue/transfer_row.h"

namespace qv::transfer {
namespace {

// The pool's size counts distinct texts that still have a handle. Here "acct-7f3a" is held by a
// and b, then by copy and moved, then by moved alone, while "photos/" is held by c and later also
// by a. When the block ends, a and c drop the last references and the count falls to 0.
TEST(TextPool, EqualTextsShareOneEntryThatTheLastReferenceFrees) {
  TextPool pool;
  {
    SharedText a = pool.intern("acct-7f3a");
    // Joined at run time, so the equal text arrives in another buffer: the pool has to find its
    // entry by content, not by address.
    SharedText b = pool.intern(std::string("acct-") + "7f3a");
    EXPECT_EQ(a, b);
    EXPECT_EQ(pool.size(), 1u);
    SharedText c = pool.intern("photos/");
    EXPECT_NE(a, c);
    EXPECT_EQ(c.view(), "photos/");
    EXPECT_EQ(pool.size(), 2u);
    SharedText copy = a;
    SharedText moved = std::move(b);
    a = c;  // gives up its reference to "acct-7f3a"; copy and moved still hold it
    EXPECT_EQ(a.view(), "photos/");
    EXPECT_EQ(pool.size(), 2u);
    copy = SharedText();
    EXPECT_EQ(pool.size(), 2u) << "one reference is left";
    moved = moved;  // assigning a handle to itself keeps its reference
    EXPECT_EQ(moved.view(), "acct-7f3a");
    moved = SharedText();
    EXPECT_EQ(pool.size(), 1u);
    // The handle interned here is a temporary that dies at the end of the statement, so the count
    // is back to 1 on the next line.
    EXPECT_EQ(pool.intern("acct-7f3a").view(), "acct-7f3a") << "a freed text can come back";
    EXPECT_EQ(pool.size(), 1u);
  }
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(pool.intern("").view(), "");
  EXPECT_EQ(pool.size(), 0u) << "the empty text is never pooled";
}

TEST(TransferRowTest, IdsAreReadBackOnlyInTheFormTheTableWrites) {
  struct Case {
    std::string_view id;
    std::optional<std::pair<std::int64_t, std::uint64_t>> parsed;
  };
  // The first number is signed 64-bit and the second unsigned, so 18446744073709551615 is read and
  // one more is refused. Leading zeros, signs, a trailing space and a missing number are refused
  // too: if "trf-1-01" were read as (1, 1), one row would answer to two texts.
  const Case cases[] = {
      {"trf-1700000000000-0", std::pair<std::int64_t, std::uint64_t>{1700000000000, 0}},
      {"trf-9223372036854775807-18446744073709551615",
       std::pair<std::int64_t, std::uint64_t>{INT64_MAX, UINT64_MAX}},
      {"trf-0-18446744073709551615", std::pair<std::int64_t, std::uint64_t>{0, UINT64_MAX}},
      {"trf-0-18446744073709551616", std::nullopt},
      {"trf-1-01", std::nullopt},
      {"trf-01-1", std::nullopt},
      {"trf--1-1", std::nullopt},
      {"trf-1-+1", std::nullopt},
      {"trf-1-1 ", std::nullopt},
      {"trf-1-", std::nullopt},
      {"trf-1", std::nullopt},
      {"trf-x", std::nullopt},
      {"TRF-1-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_transfer_id(c.id), c.parsed) << c.id;
    // An id that parses must be written back as the same text, which ties the reader to the
    // writer.
    if (c.parsed) EXPECT_EQ(transfer_id_text(c.parsed->first, c.parsed->second), c.id);
  }
}

// The local path is used twice, as the path shown and as the target's source, so it is copied the
// first time and not moved. The four snapshot values differ from one another, so two of them
// swapped on the way through the row would show.
NewTransfer row_test_upload(std::string key, std::string local) {
  NewTransfer t;
  t.direction = TransferDirection::Upload;
  t.account_context_id = "acct-q";
  t.bucket = "home";
  t.key = std::move(key);
  t.local_path = local;
  t.target = UploadTarget{local, 7, SourceSnapshot{5, 9, 7, 2}};
  t.size = 7;
  return t;
}

// What the table showed and ran before rows were compact: the view as the enqueue built it.
TransferView row_test_expected_view(const NewTransfer& t, std::uint64_t serial) {
  TransferView v;
  // The time in the prefix has to match the creation time given to make_transfer_row in the loop
  // below, or no expected view would compare equal.
  v.transfer_id = "trf-1700000000000-" + std::to_string(serial);
  v.direction = t.direction;
  v.account_context_id = t.account_context_id;
  v.bucket = t.bucket;
  v.key = t.key;
  v.remapped_local_name = t.remapped_local_name;
  // A copy or move shows its destination and route and leaves the local path empty, even when the
  // transfer carries one. Fields not set here keep their defaults, which is what a fresh row must
  // show.
  if (const auto* copy = std::get_if<CopyOrMoveTarget>(&t.target)) {
    v.destination = copy->destination;
    v.route = copy->route;
  } else {
    v.local_path = path_text(t.local_path);
  }
  v.bytes_total = t.size;
  return v;
}

TEST(TransferRowTest, EveryKindOfRowGivesBackItsViewTargetAndEndpoint) {
  struct Case {
    const char* what;
    NewTransfer transfer;
    std::string endpoint;
  };
  std::vector<Case> cases;
  cases.push_back({"upload, file named as the key", row_test_upload("2026/raw/IMG_100001.CR3",
                                                                    "/home/u/Pictures/2026/raw/IMG_100001.CR3"),
                   "s3:acct-q/home/2026/raw/IMG_100001.CR3"});
  cases.push_back({"upload, a long name", row_test_upload("a/" + std::string(40, 'n'), "/src/" + std::string(40, 'n')),
                   "s3:acct-q/home/a/" + std::string(40, 'n')});
  // Key and file end in different names, so the row cannot give one back from the other.
  cases.push_back({"upload, another name", row_test_upload("up/renamed.txt", "/src/original.txt"),
                   "s3:acct-q/home/up/renamed.txt"});
  cases.push_back({"upload, key without a folder", row_test_upload("top", "top"), "s3:acct-q/home/top"});
  // Nothing follows the last slash, so the name part is empty on both sides.
  cases.push_back({"upload, key that is a folder", row_test_upload("dir/", "/src/dir/"), "s3:acct-q/home/dir/"});
  {
    // The byte e9 alone is not UTF-8. The view shows the path as path_text writes it, yet the
    // target has to give back the original byte, or the file could not be opened.
    NewTransfer t = row_test_upload("bad", "/src/caf\xe9");
    cases.push_back({"upload, a name that is not UTF-8", std::move(t), "s3:acct-q/home/bad"});
  }
  {
    NewTransfer t = row_test_upload("k", "/src/k");
    // The view must show "/src/k" while the target still reads "/elsewhere/k".
    std::get<UploadTarget>(t.target).source = "/elsewhere/k";
    cases.push_back({"upload, source apart from the shown path", std::move(t), "s3:acct-q/home/k"});
  }
  {
    NewTransfer t;
    t.direction = TransferDirection::Download;
    t.account_context_id = "acct-q";
    t.bucket = "home";
    // The endpoint replaces the stray byte with U+FFFD, written below as ef bf bd, while key and
    // target keep it. A hex escape takes in each hex digit that follows, so a letter from a to f
    // right after it would change the byte.
    t.key = "docs/r\xe9port.pdf";
    t.local_path = "/dl/docs/r\xe9port.pdf";
    t.remapped_local_name = "report.pdf";
    t.target = DownloadTarget{"/dl", "/dl/docs/r\xe9port.pdf", "\"etag\"",
                              std::pair<std::string, ChecksumKind>{"AAAAAA==", ChecksumKind::CRC32}, 11};
    t.size = 11;
    cases.push_back({"download", std::move(t), "fs:/dl/docs/r\xef\xbf\xbdport.pdf"});
  }
  {
    NewTransfer t;
    t.direction = TransferDirection::Download;
    t.account_context_id = "acct-q";
    t.bucket = "home";
    t.key = "docs/plan.pdf";
    t.local_path = "/dl/docs/plan.pdf";
    t.target = DownloadTarget{"/dl", "/dl/docs/plan.pdf", std::nullopt, std::nullopt, 4};
    t.size = 4;
    cases.push_back({"download, file named as the key", std::move(t), "fs:/dl/docs/plan.pdf"});
  }
  {
    NewTransfer t;
    t.direction = TransferDirection::Download;
    t.account_context_id = "acct-q";
    t.bucket = "home";
    t.key = "a/../b";
    t.local_path = "/dl/b";
    // The target's file, not the shown path "/dl/b", makes the endpoint, hence "fs:/dl".
    t.target = DownloadTarget{"/dl", "/dl", std::nullopt, std::nullopt, 0};
    cases.push_back({"download refused for its key: the file is the folder", std::move(t), "fs:/dl"});
  }
  {
    NewTransfer t;
    t.direction = TransferDirection::Move;
    t.account_context_id = "acct-q";
    t.bucket = "home";
    t.key = "from/x";
    t.local_path = "/ignored";
    // The endpoint names where the object goes, acct-r/other/to/x, and not its source.
    t.target = CopyOrMoveTarget{{"acct-r", "other", "to/x"}, 3, true, TransferRoute::ViaThisComputer};
    t.size = 3;
    cases.push_back({"move", std::move(t), "s3:acct-r/other/to/x"});
  }
  TextPool pool;
  std::uint64_t serial = 0;
  for (auto& c : cases) {
    // View and target are taken before the row is made, so the checks do not depend on what
    // make_transfer_row leaves in the transfer.
    const TransferView expected = row_test_expected_view(c.transfer, serial);
    const TransferTarget target = c.transfer.target;
    const TransferRow row = make_transfer_row(pool, serial, 1700000000000, c.transfer);
    EXPECT_EQ(row_view(row), expected) << c.what;
    EXPECT_EQ(row_target(row), target) << c.what;
    EXPECT_EQ(row_endpoint(row), c.endpoint) << c.what;
    // The claims hash and compare the endpoint in pieces: the same as on its whole text.
    const RowEndpoint endpoint(row);
    EXPECT_EQ(endpoint.hash(), endpoint_hash(c.endpoint)) << c.what;
    // One byte more and one byte less than the endpoint must both differ: a comparison in pieces
    // that stopped at the end of the shorter text would accept them.
    EXPECT_NE(endpoint.hash(), endpoint_hash(c.endpoint + "x")) << c.what;
    EXPECT_TRUE(endpoint == c.endpoint) << c.what;
    EXPECT_FALSE(endpoint == c.endpoint + "x") << c.what;
    EXPECT_FALSE(endpoint == std::string_view(c.endpoint).substr(0, c.endpoint.size() - 1)) << c.what;
    ++serial;
  }
}

TEST(TransferRowTest, RowsOfOneFolderShareTheirTextsAndRetargetKeepsTheShownPath) {
  TextPool pool;
  std::vector<TransferRow> rows;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".CR3";
    rows.push_back(make_transfer_row(pool, i, 1, row_test_upload("raw/" + name, "/home/u/raw/" + name)));
  }
  // acct-q, home, "raw/" and "/home/u/raw/" once each.
  EXPECT_EQ(pool.size(), 4u);

  // A renamed upload keeps its local path and reads the same file.
  retarget_row(pool, rows[0], UploadTarget{"/home/u/raw/IMG_0.CR3", 7, std::nullopt}, "raw/IMG_0 (1).CR3");
  EXPECT_EQ(row_view(rows[0]).key, "raw/IMG_0 (1).CR3");
  EXPECT_EQ(row_view(rows[0]).local_path, "/home/u/raw/IMG_0.CR3");
  // The new target replaces the old one whole: the snapshot the row was made with is gone.
  EXPECT_EQ(row_target(rows[0]), (TransferTarget{UploadTarget{"/home/u/raw/IMG_0.CR3", 7, std::nullopt}}));
  EXPECT_EQ(row_endpoint(rows[0]), "s3:acct-q/home/raw/IMG_0 (1).CR3");
  // A copy sent elsewhere: its destination's texts join the pool.
  TransferRow copy = make_transfer_row(pool, 9, 1, [] {
    NewTransfer t = row_test_upload("raw/c", "");
    t.direction = TransferDirection::Copy;
    t.target = CopyOrMoveTarget{{"acct-q", "home", "raw/c"}, 1, false, TransferRoute::ServerSide};
    return t;
  }());
  // Source and destination use acct-q, home and "raw/", which the uploads already hold, so nothing
  // is added.
  EXPECT_EQ(pool.size(), 4u);
  // The new name travels in the destination, so the key argument stays empty. Of its texts only
  // "acct-r" is new, which takes the pool from 4 to 5.
  retarget_row(pool, copy, CopyOrMoveTarget{{"acct-r", "home", "raw/c (1)"}, 1, false, TransferRoute::ServerSide}, "");
  EXPECT_EQ(row_view(copy).destination, (TransferDestination{"acct-r", "home", "raw/c (1)"}));
  EXPECT_EQ(pool.size(), 5u);
  // The three uploads go first and the copy last, so the count reaches 0 only if the retargeted
  // rows also gave up the texts they held before.
  rows.clear();
  copy = TransferRow();
  EXPECT_EQ(pool.size(), 0u) << "the last row gone frees every text";
}

}  // namespace
}  // namespace qv::transfer
