/*
 * Checks the key a page must show with its calls. Random bytes are written as Z85 text, which
 * turns each four bytes into five characters, and a given text is then compared with the whole
 * key.
 */
#include "platform/webview/invoke_key.h"

#include <gtest/gtest.h>

#include <array>

namespace qv::webview {
namespace {

TEST(InvokeKey, Z85MatchesTheReferenceVector) {
  const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  // Input whose length is not a multiple of four gives an empty text, with no padding.
  EXPECT_EQ(z85_encode(std::array<std::uint8_t, 3>{1, 2, 3}), "");
  EXPECT_EQ(z85_encode(std::array<std::uint8_t, 4>{0, 0, 0, 0}), "00000");
  // The largest group: 0xFFFFFFFF divided by 85^4 is 82, and character 82 of the alphabet, counted
  // from 0, is "%".
  EXPECT_EQ(z85_encode(std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
}

TEST(InvokeKey, IsFreshTwentyCharactersOfZ85) {
  auto first = InvokeKey::generate();
  auto second = InvokeKey::generate();
  ASSERT_TRUE(first && second);
  // Twenty characters are four groups of five, which stand for 16 bytes.
  EXPECT_EQ(first->text().size(), 20u);
  EXPECT_NE(first->text(), second->text());
  const std::string_view alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  for (char c : first->text()) EXPECT_NE(alphabet.find(c), std::string_view::npos) << c;
}

TEST(InvokeKey, MatchesOnlyTheWholeKey) {
  const auto key = InvokeKey::from_text("abcdeABCDE0123456789");
  EXPECT_TRUE(key.matches("abcdeABCDE0123456789"));
  // The near misses are one character short, one too long and wrong in the last place, so a
  // comparison that stops at the shorter length or at a prefix would fail here.
  for (std::string_view wrong : {"", "abcdeABCDE012345678", "abcdeABCDE01234567890", "abcdeABCDE0123456788"}) {
    EXPECT_FALSE(key.matches(wrong)) << wrong;
  }
  EXPECT_FALSE(InvokeKey::from_text("").matches(""));
}

}  // namespace
}  // namespace qv::webview
