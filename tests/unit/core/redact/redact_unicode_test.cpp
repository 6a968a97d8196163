#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>

#include "core/redact/redact_unicode.h"

namespace qv::redact_detail {
namespace {

TEST(RedactUnicode, SpaceClassIsExactlyUnicodeWhiteSpace) {
  const RE2 space("[" + std::string(kUnicodeSpaceClass) + "]");
  ASSERT_TRUE(space.ok()) << space.error();
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    const bool in_class = RE2::FullMatch(re2::StringPiece(buf, n), space);
    ASSERT_EQ(in_class, static_cast<bool>(u_isUWhiteSpace(c))) << std::hex << c;
  }
}

TEST(RedactUnicode, WordCharacters) {
  EXPECT_TRUE(is_unicode_word_char('a'));
  EXPECT_TRUE(is_unicode_word_char('_'));
  EXPECT_TRUE(is_unicode_word_char('7'));
  EXPECT_TRUE(is_unicode_word_char(0x00E9));  // é
  EXPECT_TRUE(is_unicode_word_char(0x0301));  // combining acute
  EXPECT_TRUE(is_unicode_word_char(0x0663));  // Arabic-Indic three
  EXPECT_TRUE(is_unicode_word_char(0x200D));  // zero-width joiner
  EXPECT_FALSE(is_unicode_word_char('-'));
  EXPECT_FALSE(is_unicode_word_char(0x00A0));
  EXPECT_FALSE(is_unicode_word_char(0x00AB));
  EXPECT_FALSE(is_unicode_word_char(-1));
  // Ill-formed bytes next to a position are not word characters.
  EXPECT_FALSE(word_char_before("\xff", 1));
  EXPECT_FALSE(word_char_at("\xc3", 0));
  EXPECT_TRUE(word_char_before("x\u00e9", 3));
}

}  // namespace
}  // namespace qv::redact_detail
