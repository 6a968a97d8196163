/*
 * Checks that wipe zeroes memory in place, for strings, byte arrays and optional strings. The
 * string test looks at the whole capacity afterwards, not just the live length.
 */
#include "base/secure/wipe.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qv::secure {
namespace {

// Every byte of the buffer, up to and including the terminator's place.
std::string buffer_of(const std::string& text) { return std::string(text.data(), text.capacity() + 1); }

TEST(Wipe, ZeroesTheWholeBufferNotOnlyTheLiveText) {
  struct Case {
    const char* name;
    std::string secret;
    std::size_t kept;  // what is left of it before the wipe
  };
  Case cases[] = {
      {"short, in the string itself", "Zq7Mk", 5},
      {"short, cut down", "Zq7Mk-1234", 2},
      {"long, on the heap", std::string(100, 'k'), 100},
      {"long, cut down", std::string(100, 'k'), 3},
      {"already empty", "Zq7", 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string& text = c.secret;
    // Shrinking lowers the length but keeps the buffer, so the cut-off characters can still lie
    // behind the new end. With "Zq7Mk-1234" cut to 2, a wipe of the live text alone would leave
    // "7Mk-1234" largely readable.
    text.resize(c.kept);
    // Taken before the wipe, to show afterwards that the same buffer was cleared and not swapped
    // for a new one.
    const char* data = text.data();
    wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), data) << "the buffer is kept, so it can be looked at";
    EXPECT_EQ(buffer_of(text), std::string(text.capacity() + 1, '\0'));
  }
}

TEST(Wipe, ZeroesBytesAndLeavesAbsentTextAbsent) {
  std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
  wipe(bytes);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{}));
  std::optional<std::string> none;
  wipe(none);
  EXPECT_FALSE(none.has_value());
  // A present text stays present but empty, so the caller can still tell it from an absent one.
  std::optional<std::string> some = "Zq7Mk";
  wipe(some);
  EXPECT_EQ(some, "");
}

}  // namespace
}  // namespace qv::secure
