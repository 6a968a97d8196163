// Journal file names are found again after a restart, so they may never change.
#include <gtest/gtest.h>

#include "core/transfer/journal/journal_format.h"
#include "core/transfer/journal/journal_namer.h"

namespace qv::transfer {
namespace {

// The expected names are literals, not computed, so any change to the hash, the order of its items
// or the way they are encoded fails here. A failure means that journals already on disk would no
// longer be found.
TEST(JournalName, StaysTheSameAcrossReleases) {
  const auto upload = [] {
    JournalHeader h;
    h.direction = TransferDirection::Upload;
    h.account_context_id = "acct-1";
    h.bucket = "bkt";
    h.key = "photos/a.jpg";
    h.local_path = "/home/u/a.jpg";
    return h;
  }();
  const auto copy = [] {
    JournalHeader h;
    h.direction = TransferDirection::Copy;
    h.account_context_id = "acct-1";
    h.bucket = "bkt";
    h.key = "k";
    // Account, bucket and key of the destination are filled in, so this digest also pins how they
    // enter the name.
    h.destination_account_context_id = "acct-2";
    h.destination_bucket = "dst";
    h.destination_key = "k2";
    return h;
  }();
  // With every text field empty there is still a full digest, which pins how empty items are
  // hashed.
  JournalHeader empty_download;
  empty_download.direction = TransferDirection::Download;
  const struct {
    const char* name;
    JournalHeader header;
    const char* file;
  } cases[] = {
      {"upload", upload, "72f2c0245cc6b4d6779c77032f83e7c92aa426b1f91ac0b452e146b890cbf013.jsonl"},
      {"copy", copy, "5056d88a0f5aa31f44c68264208f3156c78ead3fb10d10584dc0a8ff06f3127d.jsonl"},
      {"empty download", empty_download,
       "f7ebfc90b5e0317a9b50de504594395742f5624f3edca30fbace40a090067085.jsonl"},
  };
  // Twice round, so a digest left over from an earlier name would show; the store's namer keeps
  // one hasher for every name.
  JournalNamer namer;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      EXPECT_EQ(journal_file_name(c.header), c.file) << c.name;
      // The reused namer must agree with the free function, or a journal saved under one name
      // would be looked up under another.
      EXPECT_EQ(namer.name(c.header), c.file) << c.name;
    }
  }
}

TEST(JournalName, PathsJoinAsTheFolderOperatorDoes) {
  const std::string name = "72f2c0245cc6b4d6779c77032f83e7c92aa426b1f91ac0b452e146b890cbf013.jsonl";
  const struct {
    const char* dir;
    const char* path;
  } cases[] = {
      {"/home/u/.local/share/quorvane/transfers", "/home/u/.local/share/quorvane/transfers/"},
      {"/data/transfers/", "/data/transfers/"},
      {"relative/dir", "relative/dir/"},
      {"/", "/"},
      {"//", "//"},
      {"/a/.", "/a/./"},
      {"", ""},
  };
  // A slash is added only when the folder is not empty and does not end in one: "relative/dir"
  // gains one, "/data/transfers/" stays as it is and "" gives the bare name.
  for (const auto& c : cases) {
    const std::filesystem::path joined = journal_path(c.dir, name);
    // Compares the raw text, because path equality goes by elements and would overlook a doubled
    // slash.
    EXPECT_EQ(joined.native(), std::string(c.path) + name) << c.dir;
    EXPECT_EQ(joined.native(), (std::filesystem::path(c.dir) / name).native()) << c.dir;
    EXPECT_EQ(joined, std::filesystem::path(c.dir) / name) << c.dir;
    EXPECT_EQ(joined.filename().native(), name) << c.dir;
  }
}

}  // namespace
}  // namespace qv::transfer
