// The partial file's name: derived from the journal, beside the destination, and reserved.
#include <gtest/gtest.h>

#include "core/transfer/journal/journal_format.h"
#include "core/transfer/journal/partial_file.h"

namespace qv::transfer {
namespace {

JournalHeader pf_header(std::string key) {
  JournalHeader h;
  h.direction = TransferDirection::Download;
  h.account_context_id = "acc";
  h.bucket = "b";
  h.key = std::move(key);
  // The local path follows from the key, so headers made from different keys differ in both
  // fields.
  h.local_path = "/d/" + h.key;
  return h;
}

TEST(PartialFileName, IsDerivedFromTheJournalBesideTheDestination) {
  // All three calls get the same destination, so a difference between the results can come only
  // from the header.
  auto a = partial_file_path("/d/x/file.bin", pf_header("k1"));
  auto again = partial_file_path("/d/x/file.bin", pf_header("k1"));
  auto other = partial_file_path("/d/x/file.bin", pf_header("k2"));
  ASSERT_TRUE(a && again && other);
  EXPECT_EQ(*a, *again);
  EXPECT_NE(*a, *other);
  EXPECT_EQ(a->parent_path(), "/d/x");
  const std::string name = a->filename().native();
  // 4 characters of ".qv-", 32 from the start of the journal's file name and 5 of ".part" make 41.
  EXPECT_EQ(name.size(), 41u);
  EXPECT_EQ(name, ".qv-" + journal_file_name(pf_header("k1")).substr(0, 32) + ".part");
  EXPECT_TRUE(is_partial_download_name(name));

  auto at_root = partial_file_path("/file.bin", pf_header("k1"));
  ASSERT_TRUE(at_root);
  EXPECT_EQ(at_root->parent_path(), "/");
  // Neither an empty path nor the bare root names a file inside a folder, so both are refused,
  // while "/file.bin" above is accepted with "/" as its folder.
  for (const char* bad : {"", "/"}) {
    auto none = partial_file_path(bad, pf_header("k1"));
    ASSERT_FALSE(none) << bad;
    EXPECT_EQ(none.error(), CoreError::internal("The download destination has no containing folder."));
  }
}

TEST(PartialFileName, ReservedNames) {
  // Prefix and suffix are both required and compared without regard to ASCII case. The middle is
  // free: it may be empty or hold non-ASCII bytes, so more names are reserved than
  // partial_file_path makes.
  const std::pair<const char*, bool> cases[] = {
      {".qv-.part", true},  {".QV-ABC.PART", true}, {".qv-x.Part", true}, {".qv-x.par", false},
      {".qvx.part", false}, {".qv-", false},        {"a.qv-x.part", false}, {".qv-\xc3\xa9.part", true},
  };
  for (const auto& [name, reserved] : cases) EXPECT_EQ(is_partial_download_name(name), reserved) << name;
}

}  // namespace
}  // namespace qv::transfer
