/*
 * Answers word-boundary questions and measures characters in UTF-8 text through ICU, for the
 * checks made after a pattern has matched. Ill-formed bytes decode to a negative code point, which
 * counts as no word character.
 */
#include "core/redact/redact_unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qv::redact_detail {

bool is_unicode_word_char(int c) {
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  if (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) return true;
  return u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
}

bool word_char_before(std::string_view text, std::size_t pos) {
  // The start of the text counts as a boundary, as does its end in `word_char_at`.
  if (pos == 0) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  // Walks back from `pos` to the start of the preceding character, never below byte 0.
  U8_PREV(s, 0, i, c);
  return is_unicode_word_char(c);
}

bool word_char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
  return is_unicode_word_char(c);
}

// `pos` must lie inside the text. An é gives 2 and a stray 0xFF gives 1, so a scan always
// advances.
std::size_t utf8_step(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
  (void)c;
  return static_cast<std::size_t>(i) - pos;
}

}  // namespace qv::redact_detail
