#include "base/text/unicode_space.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(UnicodeSpace, TrimsEveryWhiteSpaceButNothingElse) {
  EXPECT_EQ(trim_unicode_space("  key\n"), "key");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\xA8\xC2\xA0 a b \xE3\x80\x80\t"), "a b");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero width space is not white space
  EXPECT_EQ(trim_unicode_space(" \r\n "), "");
}

}  // namespace
}  // namespace qv
