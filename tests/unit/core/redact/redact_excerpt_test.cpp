#include <gtest/gtest.h>

#include <string>

#include "core/redact/redact.h"

namespace qv {
namespace {

const std::string kEllipsis = "\u2026";

TEST(RedactExcerpt, CutsAtOneHundredSixtyScalars) {
  const std::string exactly(160, 'a');
  EXPECT_EQ(redact_excerpt(exactly), exactly);
  EXPECT_EQ(redact_excerpt(exactly + "b"), exactly + kEllipsis);
  EXPECT_EQ(redact_excerpt(""), "");
  EXPECT_EQ(redact_excerpt("short"), "short");
}

TEST(RedactExcerpt, CountsScalarsNotBytes) {
  std::string wide;
  for (int i = 0; i < 160; ++i) wide += i % 2 ? "\u00e9" : "\U0001F600";
  EXPECT_EQ(redact_excerpt(wide), wide);
  EXPECT_EQ(redact_excerpt(wide + "\u4e2d"), wide + kEllipsis);
}

TEST(RedactExcerpt, RedactsBeforeCutting) {
  // The key id straddles scalar 160: it is gone whole, and the short result is not cut.
  const std::string text = std::string(140, 'a') + " AKIAIOSFODNN7EXAMPLE tail";
  EXPECT_EQ(redact_excerpt(text), std::string(140, 'a') + " <redacted> tail");
  // A long text still never shows a piece of the secret before the cut.
  const std::string longer = std::string(155, 'a') + " password=hunter2hunter2 " + std::string(50, 'b');
  const std::string r = redact_excerpt(longer);
  EXPECT_EQ(r, std::string(155, 'a') + " pass" + kEllipsis);
  EXPECT_EQ(r.find("hunter"), std::string::npos);
}

}  // namespace
}  // namespace qv
