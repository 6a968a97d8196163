// The object key of a file below a picked folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/transfer/enqueue/upload_walk_key.h"
#include "core/transfer/grants/grants.h"

namespace qv::transfer {
namespace {

namespace fs = std::filesystem;

// A row sets just one of the last three fields. The loop tries `key`, then `reason`, and otherwise
// reads `invalid_field`, so a row with none of them set would dereference an empty optional.
struct KeyCase {
  const char* prefix;
  std::string relative;
  std::optional<std::string> key;                 // the key, or
  std::optional<PathRejectedReason> reason;       // the path refusal, or
  std::optional<std::string> invalid_field;       // the text-check refusal
};

TEST(UploadWalkKey, KeysAndRefusals) {
  // Plain letters with an empty prefix leave length as the only ground for refusal. The key is as
  // long as the name, 1100 bytes.
  const std::string long_name(1100, 'n');
  const KeyCase cases[] = {
      {"backup/", "Pictures/2024/a.jpg", "backup/Pictures/2024/a.jpg", {}, {}},
      {"backup", "Pictures/2024/a.jpg", "backup/Pictures/2024/a.jpg", {}, {}},
      {"backup//", "Pictures/2024/a.jpg", "backup/Pictures/2024/a.jpg", {}, {}},
      {"", "notes.txt", "notes.txt", {}, {}},
      {"/", "notes.txt", "notes.txt", {}, {}},
      {"a/b", "./c/./d", "a/b/c/d", {}, {}},
      {"", ".hidden", ".hidden", {}, {}},
      {"p", "a/../b", {}, PathRejectedReason::Traversal, {}},
      {"p", "..", {}, PathRejectedReason::Traversal, {}},
      {"p", "/etc/passwd", {}, PathRejectedReason::Traversal, {}},
      {"p", "bad\xff.txt", {}, PathRejectedReason::InvalidCharacter, {}},
      {"p", "", {}, PathRejectedReason::Empty, {}},
      {"p", ".", {}, PathRejectedReason::Empty, {}},
      {"", "line\nbreak", {}, {}, "key"},
      {"", long_name, {}, {}, "key"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " + " + c.relative);
    // The row's bytes reach the path unchanged, which lets the "bad\xff.txt" row carry a byte that
    // is not valid UTF-8.
    auto got = file_name_to_key(c.prefix, fs::path(c.relative));
    if (c.key) {
      ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
      EXPECT_EQ(*got, *c.key);
      continue;
    }
    ASSERT_FALSE(got.has_value()) << *got;
    if (c.reason) {
      // `get_if` gives null for another kind of error, so the assertion has to come before the
      // fields are read.
      const auto* rejected = got.error().get_if<errors::PathRejected>();
      ASSERT_NE(rejected, nullptr) << core_error_display(got.error());
      EXPECT_EQ(rejected->reason, *c.reason);
      // The refusal names the relative path alone, without the prefix: for "p" and "a/../b" it
      // holds the text of "a/../b", not "p/a/../b".
      EXPECT_EQ(rejected->key, path_text(c.relative));
    } else {
      const auto* invalid = got.error().get_if<errors::InvalidInput>();
      ASSERT_NE(invalid, nullptr) << core_error_display(got.error());
      EXPECT_EQ(invalid->field, *c.invalid_field);
    }
  }
}

}  // namespace
}  // namespace qv::transfer
