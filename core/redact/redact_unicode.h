// Unicode helpers of the redaction patterns: RE2's `\b` and `\s` are ASCII-only.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::redact_detail {

// The class body (without brackets) of every White_Space code point, for RE2 character classes.
inline constexpr std::string_view kUnicodeSpaceClass =
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// Whether the code point is a word character by Unicode rules (alphabetic, mark, decimal
// digit, connector punctuation, join control). Ill-formed input (negative) is not.
bool is_unicode_word_char(int code_point);

// Whether the scalar value before byte `pos` of the UTF-8 text is a word character.
bool word_char_before(std::string_view text, std::size_t pos);
// Whether the scalar value starting at byte `pos` is a word character.
bool word_char_at(std::string_view text, std::size_t pos);

// Byte length of the UTF-8 sequence (or ill-formed piece) starting at `pos`; at least 1.
std::size_t utf8_step(std::string_view text, std::size_t pos);

}  // namespace qv::redact_detail
