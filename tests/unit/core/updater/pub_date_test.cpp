/*
 * Runs publication dates through parse_pub_date_ms and compares the results with milliseconds
 * since the Unix epoch, or with no value for text that is not a full date and time with an offset.
 */
#include <gtest/gtest.h>

#include "core/updater/release.h"

namespace qv::updater {
namespace {

// 2024-05-01T12:00:00Z in milliseconds, the moment that several differently written rows must all
// reach.
constexpr std::int64_t kNoonMayFirst2024 = 1714564800000;

TEST(PubDate, ReadsAnyOffsetAndDropsWhatIsBelowAMillisecond) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // Offsets are subtracted: 14:00 at +02:00 and 07:30 at -04:30 are both 12:00 UTC. Digits past
  // the third decimal are cut, not rounded, so .123456789123 adds 123. February 29 passes in 2024
  // and fails in 2023.
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", kNoonMayFirst2024},
      {"2024-05-01T14:00:00+02:00", kNoonMayFirst2024},
      {"2024-05-01T07:30:00-04:30", kNoonMayFirst2024},
      {"2024-05-01t12:00:00z", kNoonMayFirst2024},
      {"2024-05-01T12:00:00.0009Z", kNoonMayFirst2024},
      {"2024-05-01T12:00:00.123456789123Z", kNoonMayFirst2024 + 123},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.9995Z", -0},  // -500 µs truncates toward zero
      {"1969-12-31T23:59:59.5Z", -500},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-05-01 12:00:00Z", std::nullopt},
      {"2024-05-01T12:00:00", std::nullopt},
      {"2024-05-01T12:00:00+0200", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T12:00:00.Z", std::nullopt},
      {"2024-5-01T12:00:00Z", std::nullopt},
      {"2024-05-01T12:00:00Zjunk", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pub_date_ms(std::string(c.text)), c.ms) << c.text;
}

TEST(PubDate, TrimsUnicodeSpaceAndTreatsAbsenceAndNonsenseAsNone) {
  // The three leading bytes are U+2003, an em space, which trimming limited to ASCII would leave
  // in place.
  EXPECT_EQ(parse_pub_date_ms(std::string("\xE2\x80\x83 2024-05-01T12:00:00Z\n")), kNoonMayFirst2024);
  EXPECT_EQ(parse_pub_date_ms(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_pub_date_ms(std::string("yesterday")), std::nullopt);
}

}  // namespace
}  // namespace qv::updater
