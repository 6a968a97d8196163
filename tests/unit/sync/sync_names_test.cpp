/*
 * Checks the translation between bucket keys and local paths in both directions, plus the prefix
 * that ties a sync job to its part of the bucket. A key becomes a path only if its name can be
 * stored unchanged, and a path becomes a key only if it lies below the sync folder. Refusals are
 * compared as whole errors, message included, so a reworded text fails here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/sync/sync_names.h"
#include "core/transfer/upload_walk_key.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotStoredUnchanged =
    "That name cannot be stored on this system exactly as it is in the bucket, so sync left it alone.";

// An empty prefix and a lone slash both mean the whole bucket; otherwise trailing slashes shrink
// to one, so "photos///" gives "photos/" and the key "photos/x.txt".
TEST(SyncKeyPrefix, AStoredPrefixIsCutWithOneSlashAsKeysAreJoinedWithIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"/", ""}, {"photos/", "photos/"}, {"photos", "photos/"}, {"photos///", "photos/"}, {"a/b", "a/b/"},
  };
  for (const auto& [stored, prefix] : cases) {
    EXPECT_EQ(sync_key_prefix(stored), prefix) << stored;
    // What the listing cuts off is exactly what a file's key begins with.
    EXPECT_EQ(transfer::file_name_to_key(stored, "x.txt").value(), prefix + "x.txt") << stored;
  }
}

// The 256-byte name is one over the usual limit of 255 for a file name, and the accented name is
// valid UTF-8 and passes.
TEST(LocalPathForSyncKey, RefusesEveryKeyWhoseLocalNameWouldDiffer) {
  const fs::path folder = "/home/u/Sync";
  struct Case {
    std::string key;
    std::optional<std::string> relative;  // none: refused as not storable unchanged
  };
  const std::vector<Case> cases = {
      {"photos/2024/a.jpg", "photos/2024/a.jpg"},
      {"caf\xc3\xa9 100%.txt", "caf\xc3\xa9 100%.txt"},
      {"what?.txt", std::nullopt},
      {"con", std::nullopt},
      {"a//b", std::nullopt},
      {"ends.", std::nullopt},
      {".qv-0123.part", std::nullopt},
      {std::string(256, 'n'), std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = local_path_for_sync_key(folder, c.key);
    if (c.relative) {
      ASSERT_TRUE(path) << c.key;
      EXPECT_EQ(*path, folder / *c.relative);
    } else {
      ASSERT_FALSE(path) << c.key;
      // The error carries the key as it was given, not an altered local name.
      EXPECT_EQ(path.error(),
                CoreError::path_rejected(c.key, PathRejectedReason::InvalidCharacter, std::string(kNotStoredUnchanged)));
    }
  }
  // The mapping's own refusals pass through unchanged.
  auto nul = local_path_for_sync_key(folder, std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  // The explicit length 3 keeps the bytes from the NUL on, which a plain literal would lose.
  EXPECT_EQ(nul.error(), CoreError::path_rejected(std::string("a\0b", 3), PathRejectedReason::InvalidCharacter,
                                                  "The object key contains a NUL character."));
  // 1025 bytes is one more than an object key may have.
  EXPECT_EQ(local_path_for_sync_key(folder, std::string(1025, 'k')).error().get_if<errors::PathRejected>()->reason,
            PathRejectedReason::TooLong);
}

// Dot segments are resolved first, so "Sync/../x" ends up outside the folder and is refused. A
// backslash stays an ordinary character. The folder itself has no relative key, and a lone \xe9
// byte is not valid UTF-8.
TEST(RelativeKeyPath, JoinsNamesBelowTheFolderAndRefusesTheRest) {
  const fs::path folder = "/home/u/Sync";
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
