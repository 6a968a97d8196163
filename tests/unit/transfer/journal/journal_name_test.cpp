// Journal file names are found again after a restart, so they may never change.
#include <gtest/gtest.h>

#include "core/transfer/journal/journal_format.h"

namespace qv::transfer {
namespace {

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
    h.destination_account_context_id = "acct-2";
    h.destination_bucket = "dst";
    h.destination_key = "k2";
    return h;
  }();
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
  // Twice round, so a digest left over from an earlier name would show.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) EXPECT_EQ(journal_file_name(c.header), c.file) << c.name;
  }
}

}  // namespace
}  // namespace qv::transfer
