#include <gtest/gtest.h>

#include <array>

#include "core/redact/redact_tracking.h"

namespace qv {
namespace {

TEST(RedactTracking, MovesUntouchedRangesAndDropsTouchedOnes) {
  //                      0         1         2         3         4
  //                      0123456789012345678901234567890123456789012345
  const std::string text = "k AKIAIOSFODNN7EXAMPLE name password=hunter2 end";
  std::array ranges = {
      TrackedRange{0, 1},    // "k", before every replacement
      TrackedRange{2, 22},   // the key id, replaced whole
      TrackedRange{23, 27},  // "name", between the replacements
      TrackedRange{28, 36},  // "password", the label stays
      TrackedRange{37, 44},  // "hunter2", the value goes
      TrackedRange{40, 48},  // "ter2 end", partly replaced
      TrackedRange{45, 48},  // "end", after every replacement
  };
  const std::string out = redact_secrets_tracking(text, ranges);
  ASSERT_EQ(out, "k <redacted> name password=<redacted> end");
  const std::array<bool, 7> kept = {true, false, true, true, false, false, true};
  for (std::size_t i = 0; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].kept, kept[i]) << i;
  EXPECT_EQ(out.substr(ranges[0].begin, ranges[0].end - ranges[0].begin), "k");
  EXPECT_EQ(out.substr(ranges[2].begin, ranges[2].end - ranges[2].begin), "name");
  EXPECT_EQ(out.substr(ranges[3].begin, ranges[3].end - ranges[3].begin), "password");
  EXPECT_EQ(out.substr(ranges[6].begin, ranges[6].end - ranges[6].begin), "end");
}

}  // namespace
}  // namespace qv
