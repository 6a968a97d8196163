/*
 * Chooses the text a user must type before a delete, or none when only a few single objects are
 * selected. confirmation_phrase picks between a fixed phrase, a folder's name and a count;
 * folder_name_phrase gives a name only if typeable_scalars accepts it, with the count as fallback.
 */
#include "core/delete/delete_phrase.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text/unicode_space.h"

namespace qv::del {
namespace {

// Each scalar value is typeable: no Cc or Cf, no U+2028 or U+2029. Counts them on the way;
// ill-formed UTF-8 is not typeable.
std::optional<std::size_t> typeable_scalars(std::string_view text) {
  std::size_t count = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // U8_NEXT moves i past the sequence it reads and makes c negative when that is ill-formed, so
    // the loop needs no increment of its own.
    U8_NEXT(s, i, length, c);
    if (c < 0 || c == 0x2028 || c == 0x2029) return std::nullopt;
    const auto category = u_charType(c);
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return std::nullopt;
    ++count;
  }
  return count;
}

}  // namespace

std::string count_phrase(std::uint64_t object_count) { return "delete " + std::to_string(object_count) + " objects"; }

std::optional<std::string> folder_name_phrase(std::string_view prefix) {
  while (prefix.ends_with('/')) prefix.remove_suffix(1);
  // "a/b/" has become "a/b" by now and is cut to "b"; "/" alone has become empty and is refused
  // below.
  if (const auto slash = prefix.rfind('/'); slash != std::string_view::npos) prefix.remove_prefix(slash + 1);
  if (prefix.empty() || trim_unicode_space(prefix).size() != prefix.size()) return std::nullopt;
  const auto scalars = typeable_scalars(prefix);
  if (!scalars || *scalars > kMaxFolderPhraseChars) return std::nullopt;
  return std::string(prefix);
}

std::optional<std::string> confirmation_phrase(DeleteMode mode, std::uint64_t object_count,
                                               const std::vector<std::string>& folders) {
  if (mode == DeleteMode::Versions) return std::string("permanently delete");
  if (folders.empty()) {
    // With no folders, 100 objects need no phrase and 101 give "delete 101 objects"; a selected
    // folder gets a phrase at any count.
    if (object_count >= kPhraseObjectThreshold) return count_phrase(object_count);
    return std::nullopt;
  }
  if (folders.size() == 1) {
    if (auto name = folder_name_phrase(folders.front())) return name;
  }
  return count_phrase(object_count);
}

}  // namespace qv::del
