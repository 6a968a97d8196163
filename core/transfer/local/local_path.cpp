/*
 * Turns an object key into a path below a chosen folder, working on text alone without looking at
 * the disk. local_path_for_key checks the key's bounds, splits it at slashes and passes each
 * segment through map_segment, which escapes or shortens what cannot be stored as a name. The
 * names are joined to the folder, and the result is taken apart again with components_below to
 * confirm that it stayed inside. Text is walked by utf8_char_at throughout, so escaping and
 * cutting agree on where a character ends.
 */
#include "core/transfer/local/local_path.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/text/ascii_case.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/journal/partial_file.h"
#include "platform/crypto/crypto.h"

namespace qv::transfer {
namespace {

struct Utf8Char {
  std::size_t length = 1;
  char32_t code = 0;
  bool valid = false;
};

// A malformed byte reads as one character of its own, so it is kept and never split.
Utf8Char utf8_char_at(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return {1, b0, true};
  std::size_t len = 0;
  char32_t code = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {1, b0, false};
  }
  // A sequence cut off by the end of the text counts as one malformed byte, which also keeps the
  // loop below within bounds.
  if (i + len > text.size()) return {1, b0, false};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {1, b0, false};
    code = (code << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end. The bytes C0 AF would decode
  // to 0x2F, a slash, but fall below the two-byte minimum of 0x80 and so read as malformed.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {1, b0, false};
  return {len, code, true};
}

// Control characters, both separators and the punctuation that Windows forbids in names. A
// malformed byte is not among them and passes through unchanged.
bool never_stored(const Utf8Char& c) {
  if (!c.valid) return false;
  const char32_t u = c.code;
  if (u <= 0x1F || (u >= 0x7F && u <= 0x9F)) return true;
  switch (u) {
    case U'\\':
    case U'/':
    case U'*':
    case U':':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      return false;
  }
}

void append_escaped_byte(unsigned char b, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0F]);
}

// Replaces each unstorable character by the percent form of its bytes: "a:b" becomes "a%3Ab". The
// first loop finds where the first one stands, so a name without any is copied whole.
std::string escape_unstorable(std::string_view segment) {
  std::size_t i = 0;
  for (; i < segment.size(); i += utf8_char_at(segment, i).length) {
    if (never_stored(utf8_char_at(segment, i))) break;
  }
  if (i == segment.size()) return std::string(segment);
  std::string out(segment.substr(0, i));
  while (i < segment.size()) {
    const Utf8Char c = utf8_char_at(segment, i);
    if (never_stored(c)) {
      percent_encode_char(segment.substr(i, c.length), out);
    } else {
      out.append(segment.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

bool dot_or_space(char c) { return c == '.' || c == ' '; }

// Windows drops dots and spaces at the end of a name, so the whole trailing run is escaped: "a. "
// becomes "a%2E%20". This also turns the segment ".." into "%2E%2E", an ordinary name that no
// longer climbs a level.
void escape_trailing_dots_and_spaces(std::string& name) {
  std::size_t run = name.size();
  while (run > 0 && dot_or_space(name[run - 1])) --run;
  if (run == name.size()) return;
  std::string tail = name.substr(run);
  name.resize(run);
  for (char c : tail) append_escaped_byte(static_cast<unsigned char>(c), name);
}

// The superscript digits count as well: Windows treats COM¹ like COM1.
constexpr std::array<std::string_view, 32> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM0", "COM1", "COM2", "COM3", "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9",   "LPT0",    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
    "LPT6", "LPT7", "LPT8", "LPT9", "COM¹",   "COM²",    "COM³", "LPT¹", "LPT²", "LPT³",
};

// An extension does not free a device name, so just the part before the first dot counts, without
// trailing spaces. "con .txt" gives the stem "con" and matches, while "console.txt" does not.
bool is_reserved_device_name(std::string_view name) {
  std::string_view stem = name.substr(0, std::min(name.find('.'), name.size()));
  while (!stem.empty() && dot_or_space(stem.back())) stem.remove_suffix(1);
  return std::ranges::any_of(kReservedDeviceNames,
                             [&](std::string_view reserved) { return ascii_iequals(stem, reserved); });
}

// An extension worth keeping on a shortened name: 1 to 16 bytes, all letters or digits in the
// Unicode sense. One that holds a percent escape fails, as '%' is neither.
bool usable_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 16) return false;
  for (std::size_t i = 0; i < ext.size();) {
    const Utf8Char c = utf8_char_at(ext, i);
    if (!c.valid || !u_isalnum(static_cast<UChar32>(c.code))) return false;
    i += c.length;
  }
  return true;
}

// Longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    // A character that would straddle the limit is left out whole: with limit 4, "abcé" keeps
    // "abc", since é takes bytes 4 and 5.
    const std::size_t next = end + utf8_char_at(text, end).length;
    if (next > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

// Shortens a name to at most kMaxNameBytes while keeping its start and a usable extension. The
// hash is taken from the original segment, so long names that share a beginning still differ, and
// the same key gives the same name each time.
std::string long_name_form(std::string_view name, std::string_view original_segment) {
  const auto digest = aws::sha256(original_segment);
  const std::string hash = aws::hex_lower(std::span<const std::uint8_t>(digest.data(), 8));
  std::string_view ext;
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
    ext = name.substr(dot + 1);
    if (!usable_extension(ext)) ext = {};
  }
  // 17 bytes go to '~' and the 16 hex digits of 8 hash bytes, and one more to the dot. With "pdf"
  // the stem gets kMaxNameBytes - 21, and 17 + 1 + 3 bring the total back to the maximum.
  const std::size_t stem_limit = ext.empty() ? kMaxNameBytes - 17 : kMaxNameBytes - 18 - ext.size();
  std::string out(cut_at_char_boundary(name, stem_limit));
  out.push_back('~');
  out += hash;
  if (!ext.empty()) {
    out.push_back('.');
    out += ext;
  }
  return out;
}

// The order matters. Both name checks look at the already escaped text, and the length comes last
// because every escaped byte grows to three.
std::string map_segment(std::string_view segment) {
  std::string name = escape_unstorable(segment);
  escape_trailing_dots_and_spaces(name);
  // Escaping the first character is enough to break the match and leaves the rest readable:
  // "CON.txt" becomes "%43ON.txt".
  if (is_reserved_device_name(name)) name = escape_first_char(name);
  if (is_partial_download_name(name)) name = escape_first_char(name);
  if (name.size() > kMaxNameBytes) name = long_name_form(name, segment);
  return name;
}

bool ordinary_component(const std::filesystem::path& part) {
  const std::string& s = part.native();
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

CoreError key_refused(std::string_view key, PathRejectedReason reason, std::string message) {
  return CoreError::path_rejected(std::string(key), reason, std::move(message));
}

}  // namespace

// Gives the components of `path` after those of `folder`, or none when it does not start with
// them. Whole components are compared, so /data/dl2 is not below /data/dl. Equal paths give an
// empty list. Links and ".." are not resolved.
std::optional<std::vector<std::filesystem::path>> components_below(const std::filesystem::path& folder,
                                                                   const std::filesystem::path& path) {
  // A trailing separator gives an empty last element; it names no component.
  auto next_real = [](auto it, auto end) {
    while (it != end && it->empty()) ++it;
    return it;
  };
  auto f = next_real(folder.begin(), folder.end());
  auto p = next_real(path.begin(), path.end());
  while (f != folder.end()) {
    if (p == path.end() || *f != *p) return std::nullopt;
    f = next_real(std::next(f), folder.end());
    p = next_real(std::next(p), path.end());
  }
  std::vector<std::filesystem::path> rest;
  for (; p != path.end(); p = next_real(std::next(p), path.end())) rest.push_back(*p);
  return rest;
}

// Escapes the first character of `c` byte by byte, so é becomes "%C3%A9"; the text after it is
// ignored.
void percent_encode_char(std::string_view c, std::string& out) {
  if (c.empty()) return;
  const std::size_t len = utf8_char_at(c, 0).length;
  for (std::size_t k = 0; k < len; ++k) append_escaped_byte(static_cast<unsigned char>(c[k]), out);
}

std::string escape_first_char(std::string_view name) {
  std::string out;
  if (name.empty()) return out;
  percent_encode_char(name, out);
  out.append(name.substr(utf8_char_at(name, 0).length));
  return out;
}

// The size is counted in bytes, not characters. NUL is refused outright because system calls would
// end the path there.
std::expected<void, CoreError> check_key_bounds(std::string_view key) {
  if (key.empty()) return std::unexpected(key_refused(key, PathRejectedReason::Empty, "The object key is empty."));
  if (key.size() > kMaxKeyBytes) {
    return std::unexpected(key_refused(key, PathRejectedReason::TooLong, "The object key is longer than S3 permits."));
  }
  if (key.find('\0') != std::string_view::npos) {
    return std::unexpected(
        key_refused(key, PathRejectedReason::InvalidCharacter, "The object key contains a NUL character."));
  }
  return {};
}

std::expected<void, CoreError> check_local_path_length(std::string_view key, const std::filesystem::path& path) {
  if (path.native().size() <= kMaxLocalPathBytes) return {};
  return std::unexpected(
      key_refused(key, PathRejectedReason::TooLong,
                  "The full path would be too long for this system. Choose a shorter destination folder."));
}

std::expected<KeyLocalPath, CoreError> local_path_for_key(const std::filesystem::path& folder, std::string_view key) {
  if (auto bounds = check_key_bounds(key); !bounds) return std::unexpected(std::move(bounds.error()));

  bool remapped = false;
  std::vector<std::string> names;
  // `start` may equal the key's size, so the empty segment after a trailing slash is still seen:
  // "a/" yields "a" and then an empty one.
  for (std::size_t start = 0; start <= key.size();) {
    const std::size_t slash = std::min(key.find('/', start), key.size());
    const std::string_view segment = key.substr(start, slash - start);
    start = slash + 1;
    // Such segments are dropped, so "a//b" and "./a/b" both become a/b. The flag records that the
    // local path no longer spells the key. A ".." is not dropped; map_segment escapes it.
    if (segment.empty() || segment == ".") {
      remapped = true;
      continue;
    }
    std::string name = map_segment(segment);
    if (name != segment) remapped = true;
    names.push_back(std::move(name));
  }
  // Keys such as "/" or "./" leave nothing to name a file.
  if (names.empty()) {
    return std::unexpected(key_refused(key, PathRejectedReason::Empty, "The object key does not name a file."));
  }

  std::filesystem::path joined = folder;
  for (const std::string& name : names) {
    const std::filesystem::path part(name);
    // Each mapped name must be exactly one path element before it is joined, since an absolute
    // part would replace the folder and one with a separator would add levels.
    if (!ordinary_component(part) || std::distance(part.begin(), part.end()) != 1) {
      return std::unexpected(
          key_refused(key, PathRejectedReason::Traversal, "The object key cannot be used as a local path."));
    }
    joined /= part;
  }

  const auto rel = components_below(folder, joined);
  // Taken apart again, the joined path must show the same number of names below the folder, each
  // an ordinary one; a merged, lost or climbing component fails here.
  const bool inside = rel && rel->size() == names.size() && std::ranges::all_of(*rel, ordinary_component);
  if (!inside) {
    return std::unexpected(
        key_refused(key, PathRejectedReason::Traversal, "The object key would write outside the chosen folder."));
  }
  if (auto length = check_local_path_length(key, joined); !length) return std::unexpected(std::move(length.error()));

  KeyLocalPath result{std::move(joined), std::nullopt};
  // The remapped name is set only when something changed, and shows the local names joined by '/':
  // the key "a//b:c" gives "a/b%3Ac".
  if (remapped) {
    std::string shown;
    for (const std::string& name : names) {
      if (!shown.empty()) shown.push_back('/');
      shown += name;
    }
    result.remapped_name = std::move(shown);
  }
  return result;
}

}  // namespace qv::transfer
