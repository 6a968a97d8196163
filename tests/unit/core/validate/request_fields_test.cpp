/*
 * Runs the request field validators over tables of inputs, each paired with the exact message a
 * rejection must carry. One shared helper feeds a table to a validator and compares the whole
 * error, field name included, so a changed word in a message fails here. Several tables probe a
 * limit at its maximum and one past it, and a few inputs break two rules at once to pin which
 * check comes first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/validate/request_fields.h"

namespace qv::validate {
namespace {

struct Case {
  std::string value;
  std::string message;  // empty: accepted
};

// The validator comes in as a plain function pointer, so those that need a field name bound are
// wrapped in captureless lambdas and converted with unary plus. The field passed here must equal
// the one the validator puts in its error.
void expect_cases(const char* field, Check (*check)(std::string_view), const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Cuts the trace to 40 bytes so that the long inputs don't flood the output.
    SCOPED_TRACE(c.value.substr(0, 40));
    auto got = check(c.value);
    if (c.message.empty()) {
      EXPECT_TRUE(got.has_value());
    } else {
      // ASSERT leaves only this helper: the rest of the table is skipped, but the calling test
      // goes on.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), CoreError::invalid_input(field, c.message));
    }
  }
}

TEST(Validators, BucketNames) {
  const std::string chars = "A bucket name may only contain letters, digits, '.', '-' and '_'.";
  const std::string invalid = "That is not a valid bucket name.";
  // 256 spaces break both the length and the character rule and must report the length.
  expect_cases("bucket", validate_bucket_name,
               {{"", "A bucket name is required."},
                {std::string(255, 'a'), ""},
                {std::string(256, 'a'), "A bucket name must be at most 255 characters."},
                {std::string(256, ' '), "A bucket name must be at most 255 characters."},
                {"a b", chars},
                {"caf\xc3\xa9", chars},
                {"a..b", invalid},
                {".", invalid},
                {"...", invalid},
                {".a", ""},
                {"a.", ""},
                {"Legacy_Bucket", ""}});
}

TEST(Validators, RegionNames) {
  const std::string length = "A region name must be 1 to 64 characters.";
  const std::string chars = "A region name may only contain lowercase letters, digits and '-'.";
  auto check = [](std::string_view v) { return validate_region_name(v); };
  expect_cases("region", +check,
               {{"eu-west-1", ""}, {"EU", chars}, {"eu_west", chars}, {"", length}, {std::string(65, 'a'), length},
                {std::string(64, 'a'), ""}});
}

TEST(Validators, TextFieldsKeysFoldersAndDelimiters) {
  const std::string too_long = "Must be at most 1024 bytes when UTF-8 encoded.";
  const std::string breaks = "Must not contain NUL, carriage return or line feed characters.";
  auto prefix = [](std::string_view v) { return validate_text_field("prefix", v); };
  // 1025 line feeds are too long and also forbidden; the length message wins. The explicit size 3
  // keeps the embedded NUL.
  expect_cases("prefix", +prefix,
               {{"", ""}, {std::string(1024, 'x'), ""}, {std::string(1025, 'x'), too_long},
                {std::string(1025, '\n'), too_long}, {"a\tb", ""}, {"a\nb", breaks}, {"a\rb", breaks},
                {std::string("a\0b", 3), breaks}});
  expect_cases("key", validate_object_key,
               {{"", "An object key is required."}, {"k", ""}, {std::string(1025, 'k'), too_long}, {"a\nb", breaks}});
  auto folder = [](std::string_view v) { return validate_folder_prefix("source.basePrefix", v); };
  expect_cases("source.basePrefix", +folder,
               {{"", ""}, {"photos/", ""}, {"photos", "A folder must end with '/', or be empty for the bucket root."},
                {std::string(2000, 'p'), too_long}});
  // Bytes C2 85 encode the control U+0085, while C2 A0 is U+00A0, just past that range, and is
  // accepted.
  expect_cases("delimiter", validate_delimiter,
               {{"/", ""},
                {"", "A delimiter must not be empty; use null for a flat listing."},
                {std::string(17, '/'), "A delimiter must be at most 16 bytes."},
                {std::string(16, '/'), ""},
                {"\xc2\x85", "A delimiter must not contain control characters."},
                {"\x7f", "A delimiter must not contain control characters."},
                {"\t", "A delimiter must not contain control characters."},
                {"\xc2\xa0", ""}});
}

}  // namespace
}  // namespace qv::validate
