/*
 * Checks request fields by bytes and answers with nothing on success or, through one shared
 * helper, an InvalidInput error carrying the field's name and a fixed message. The object key and
 * folder checks build on the general text check, so its length and character limits hold for them
 * too. Nothing is trimmed or normalised, and the first rule broken decides the message.
 */
#include "core/validate/request_fields.h"

#include <cstdint>
#include <string>

namespace qv::validate {
namespace {

std::unexpected<CoreError> refuse(std::string_view field, std::string message) {
  return std::unexpected(CoreError::invalid_input(std::string(field), std::move(message)));
}

bool bucket_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// True when the UTF-8 text holds U+0000..U+001F or U+007F..U+009F. C1 controls are two bytes
// in UTF-8 (C2 80 .. C2 9F); an invalid sequence is not a control and passes.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and would count
    // as below 0x20.
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<std::uint8_t>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Check validate_bucket_name(std::string_view name) {
  constexpr std::string_view kField = "bucket";
  if (name.empty()) return refuse(kField, "A bucket name is required.");
  if (name.size() > 255) return refuse(kField, "A bucket name must be at most 255 characters.");
  for (char c : name) {
    if (!bucket_byte(c)) return refuse(kField, "A bucket name may only contain letters, digits, '.', '-' and '_'.");
  }
  // The first test refuses "a..b"; the second is left to catch a lone ".", the one dots-only name
  // without a double dot.
  if (name.find("..") != std::string_view::npos || name.find_first_not_of('.') == std::string_view::npos)
    return refuse(kField, "That is not a valid bucket name.");
  return {};
}

Check validate_region_name(std::string_view region, std::string_view field) {
  if (region.empty() || region.size() > 64) return refuse(field, "A region name must be 1 to 64 characters.");
  for (char c : region) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return refuse(field, "A region name may only contain lowercase letters, digits and '-'.");
  }
  return {};
}

Check validate_text_field(std::string_view field, std::string_view value) {
  if (value.size() > 1024) return refuse(field, "Must be at most 1024 bytes when UTF-8 encoded.");
  // The length 3 must be given: the literal begins with NUL, so a view made from the pointer alone
  // would be empty and match nothing.
  if (value.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return refuse(field, "Must not contain NUL, carriage return or line feed characters.");
  return {};
}

Check validate_object_key(std::string_view key) {
  if (key.empty()) return refuse("key", "An object key is required.");
  return validate_text_field("key", key);
}

Check validate_folder_prefix(std::string_view field, std::string_view value) {
  // The text check runs first, so an overlong value without a final slash is refused for its
  // length. After it, "photos/" and "" pass and "photos" does not.
  if (auto text = validate_text_field(field, value); !text) return text;
  if (!value.empty() && !value.ends_with('/'))
    return refuse(field, "A folder must end with '/', or be empty for the bucket root.");
  return {};
}

Check validate_delimiter(std::string_view delimiter) {
  constexpr std::string_view kField = "delimiter";
  if (delimiter.empty()) return refuse(kField, "A delimiter must not be empty; use null for a flat listing.");
  if (delimiter.size() > 16) return refuse(kField, "A delimiter must be at most 16 bytes.");
  if (has_control(delimiter)) return refuse(kField, "A delimiter must not contain control characters.");
  return {};
}

}  // namespace qv::validate
