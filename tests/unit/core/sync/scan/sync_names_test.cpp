/*
 * Checks the mapping between bucket keys and local file names in both directions. A key becomes a
 * path below the sync folder only when its bytes can be kept unchanged, and a local name is
 * accepted only when the key made from it leads back to the same file. Names are refused with an
 * error rather than altered, so two different keys cannot end up in one file.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/sync/scan/sync_names.h"
#include "core/transfer/enqueue/upload_walk_key.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotStoredUnchanged =
    "That name cannot be stored on this system exactly as it is in the bucket, so sync left it alone.";

TEST(SyncKeyPrefix, AStoredPrefixIsCutWithOneSlashAsKeysAreJoinedWithIt) {
  // Any run of trailing slashes becomes a single one, and a prefix of slashes alone becomes empty:
  // "photos///" gives "photos/", while "/" gives "". Slashes inside the prefix stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"/", ""}, {"photos/", "photos/"}, {"photos", "photos/"}, {"photos///", "photos/"}, {"a/b", "a/b/"},
  };
  for (const auto& [stored, prefix] : cases) {
    EXPECT_EQ(sync_key_prefix(stored), prefix) << stored;
    // What the listing cuts off is exactly what a file's key begins with.
    EXPECT_EQ(transfer::file_name_to_key(stored, "x.txt").value(), prefix + "x.txt") << stored;
  }
}

TEST(LocalPathForSyncKey, TakesEveryNameThisSystemHoldsAsItIsAndRefusesTheRest) {
  const fs::path folder = "/home/u/Sync";
  struct Case {
    std::string key;
    bool kept;  // else refused as not storable unchanged
  };
  const std::vector<Case> cases = {
      {"photos/2024/a.jpg", true},
      {"caf\xc3\xa9 100%.txt", true},
      // Ordinary names here, whatever other systems make of them.
      {"what?.txt", true},
      {"Meeting 10:30/say \"hi\" <now> | *.txt", true},
      {"back\\slash.txt", true},
      {"con", true},
      {"nul.txt", true},
      {"ends.", true},
      {"ends ", true},
      {"tab\there", true},
      {std::string(255, 'n'), true},
      // No local file can have these names.
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"a/./b", false},
      {"a/../b", false},
      {"..", false},
      {"caf\xe9.txt", false},
      {".qv-0123.part", false},
      {"d/.QV-0123.PART", false},
      {std::string(256, 'n'), false},
  };
  for (const Case& c : cases) {
    auto path = local_path_for_sync_key(folder, c.key);
    if (c.kept) {
      ASSERT_TRUE(path) << c.key;
      // The expected path is joined as plain strings, so the comparison is byte for byte; joining
      // with fs::path would compare one path operation with another.
      EXPECT_EQ(path->native(), folder.native() + "/" + c.key);
    } else {
      ASSERT_FALSE(path) << c.key;
      EXPECT_EQ(path.error(),
                CoreError::path_rejected(c.key, PathRejectedReason::InvalidCharacter, std::string(kNotStoredUnchanged)));
    }
  }
  // The bounds of every key refuse as the queue's mapping does.
  auto nul = local_path_for_sync_key(folder, std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), CoreError::path_rejected(std::string("a\0b", 3), PathRejectedReason::InvalidCharacter,
                                                  "The object key contains a NUL character."));
  // A key over the length bound is TooLong, whereas the single 256-byte name above is
  // InvalidCharacter: that key is short enough, but the name does not fit a file system limit of
  // 255 bytes.
  EXPECT_EQ(local_path_for_sync_key(folder, std::string(1025, 'k')).error().get_if<errors::PathRejected>()->reason,
            PathRejectedReason::TooLong);
  EXPECT_EQ(local_path_for_sync_key(folder, "").error().get_if<errors::PathRejected>()->reason,
            PathRejectedReason::Empty);
}

TEST(CheckSyncFileName, ALocalNameSyncsWhenItsKeyComesBackToIt) {
  const fs::path folder = "/home/u/Sync";
  // Deep enough that a short key's path passes the bound of a local path.
  fs::path deep = folder;
  // Sixteen names of 250 bytes, each with its slash, add 4016 bytes to the 12 of the folder. With
  // "/a.txt" the path has 4034 bytes, while the key "team/a.txt" has 10, so the refusal can only
  // come from the path.
  for (int i = 0; i < 16; ++i) deep /= std::string(250, 'd');
  struct Case {
    fs::path folder;
    std::string relative;
    std::optional<CoreErrorKind> refused;
  };
  // "team/" and 1020 more bytes make a key of 1025, one past the 1024 that S3 allows. That is
  // InvalidInput, a fault of the key, where the deep folder gives PathRejected.
  const std::vector<Case> cases = {
      {folder, "What next?.txt", std::nullopt},
      {folder, "odd: folder?/CON", std::nullopt},
      {folder, "trailing dot.", std::nullopt},
      {folder, "line\nbreak.txt", CoreErrorKind::InvalidInput},
      {folder, std::string(1020, 'k'), CoreErrorKind::InvalidInput},
      {deep, "a.txt", CoreErrorKind::PathRejected},
  };
  for (const Case& c : cases) {
    auto checked = check_sync_file_name(c.folder, "team/", c.relative);
    if (!c.refused) {
      EXPECT_TRUE(checked) << c.relative;
    } else {
      ASSERT_FALSE(checked) << c.relative;
      EXPECT_EQ(checked.error().kind(), *c.refused) << c.relative;
    }
  }
}

TEST(RelativeKeyPath, JoinsNamesBelowTheFolderAndRefusesTheRest) {
  const fs::path folder = "/home/u/Sync";
  // "." components vanish and a backslash stays an ordinary character. The folder itself has no
  // relative key, with or without a trailing slash, and a path that climbs out through ".." or is
  // not valid UTF-8 has none either.
  const std::vector<std::pair<fs::path, std::optional<std::string>>> cases = {
      {"/home/u/Sync/a/b.txt", "a/b.txt"},
      {"/home/u/Sync/./a/./b.txt", "a/b.txt"},
      {"/home/u/Sync/a\\b.txt", "a\\b.txt"},
      {"/home/u/Sync", std::nullopt},
      {"/home/u/Sync/", std::nullopt},
      {"/home/u/Other/a.txt", std::nullopt},
      {"/home/u/Sync/../x", std::nullopt},
      {"/home/u/Sync/caf\xe9", std::nullopt},
  };
  for (const auto& [path, relative] : cases) EXPECT_EQ(relative_key_path(folder, path), relative) << path;
}

}  // namespace
}  // namespace qv::sync
