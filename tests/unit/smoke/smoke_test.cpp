/*
 * Shows that the toolchain can build and run code using std::expected.
 */
#include <gtest/gtest.h>

#include <expected>

TEST(Toolchain, HasExpected) {
  std::expected<int, int> v = 3;
  EXPECT_EQ(*v, 3);
}
