/*
 * Checks parse_rfc3339 against a table of texts read under four option sets, then the conversion
 * of its result by to_system_time. A parse gives seconds since 1970 with nanoseconds, or an error
 * naming the part of the text that was wrong. The same text can appear under several sets with
 * different answers, which pins down what each option allows. The conversion has a narrower range
 * than the parser and gives nothing for times outside it.
 */
#include "base/time/rfc3339.h"

#include <gtest/gtest.h>

#include <variant>

namespace qv::datetime {
namespace {

using Offsets = Rfc3339Options::Offsets;
using enum Rfc3339Error;

// 2024-05-01T12:00:00Z; the offset cases reach this same value from other local times.
constexpr std::int64_t kNoonMayFirst2024 = 1714564800;
// 2030-01-01T00:00:00Z.
constexpr std::int64_t k2030 = 1893456000;
constexpr std::int64_t kDec15At8 = 1797321600;  // 2026-12-15T08:00:00Z

// The readers' option sets: the strict form, release manifests and listings, and credential
// sources written by any hand.
constexpr Rfc3339Options kStrict{};
// Differs from the strict form just in accepting :60 as a second; numeric offsets are still
// refused.
constexpr Rfc3339Options kStrictWithLeap{.leap_second = true};
// Takes offsets with a colon, but a space or a comma is still an error, as is "+0200".
constexpr Rfc3339Options kAnyOffset{.offsets = Offsets::Extended, .lower_case = true, .leap_second = true};
// Adds the offset without a colon, the space between date and time, and the comma before the
// fraction.
constexpr Rfc3339Options kAnyHand{.offsets = Offsets::ExtendedOrBasic,
                                  .lower_case = true,
                                  .space_separator = true,
                                  .comma_fraction = true,
                                  .leap_second = true};

// The options are held by pointer, so they must outlive the table; the constants above do.
struct Case {
  const char* text;
  const Rfc3339Options* options;
  // Holds either the expected time or the expected error, and the loop picks its checks by which
  // of the two is there.
  std::variant<Rfc3339Time, Rfc3339Error> want;
};

// Date and Time mean that the digits or their layout are wrong, as in "2030-1-01", while Range
// means well-formed fields with an impossible value, such as April 31. A character that is not
// allowed after the seconds is reported as Zone, because a zone is what has to follow there; that
// covers a comma in the strict form and trailing text.
TEST(Rfc3339, EachOptionSetReadsWhatItAllowsAndNamesWhatIsWrong) {
  // Nanoseconds count forward from the whole second, also before 1970: 23:59:59.5 on the last day
  // of 1969 is {-1, 500'000'000}, half a second before zero. Digits past the ninth are cut and not
  // rounded, so .123456789999 gives 123'456'789. An offset is subtracted to reach UTC: 14:00 at
  // +02:00 and 07:30 at -04:30 are both 12:00. The leap second 2016-12-31T23:59:60Z becomes
  // 1483228800, which is midnight on 2017-01-01.
  const Case cases[] = {
      // The strict form.
      {"2024-05-01T12:00:00Z", &kStrict, Rfc3339Time{kNoonMayFirst2024, 0}},
      {"2030-01-01T00:00:00.5Z", &kStrict, Rfc3339Time{k2030, 500'000'000}},
      {"2030-01-01T00:00:00.123456789999Z", &kStrict, Rfc3339Time{k2030, 123'456'789}},
      {"2024-02-29T23:59:59Z", &kStrict, Rfc3339Time{1709251199, 0}},
      {"1969-12-31T23:59:59Z", &kStrict, Rfc3339Time{-1, 0}},
      {"1969-12-31T23:59:59.5Z", &kStrict, Rfc3339Time{-1, 500'000'000}},
      {"2030-01-01T00:00:00+00:00", &kStrict, Zone},
      {"2030-01-01 00:00:00Z", &kStrict, Separator},
      {"2030-01-01t00:00:00Z", &kStrict, Separator},
      {"2030-01-01T00:00:00z", &kStrict, Zone},
      {"2030-01-01T00:00:00", &kStrict, Zone},
      {"2030-01-01T00:00:00.Z", &kStrict, Fraction},
      {"2030-01-01T00:00:00,5Z", &kStrict, Zone},
      {"2030-01-01T00:00:00ZZ", &kStrict, Zone},
      {"2024-05-01T12:00:00Z\n", &kStrict, Zone},
      {" 2024-05-01T12:00:00Z", &kStrict, Date},
      {"2023-02-29T00:00:00Z", &kStrict, Range},
      {"2024-04-31T00:00:00Z", &kStrict, Range},
      {"2024-13-01T00:00:00Z", &kStrict, Range},
      {"2024-00-01T00:00:00Z", &kStrict, Range},
      {"2030-01-01T24:00:00Z", &kStrict, Range},
      {"2030-01-01T23:60:00Z", &kStrict, Range},
      {"2016-12-31T23:59:60Z", &kStrict, Range},
      {"2030-1-01T00:00:00Z", &kStrict, Date},
      {"20240-05-01T12:00:00Z", &kStrict, Date},
      {"+2024-05-01T12:00:00Z", &kStrict, Date},
      {"2024-05-01T1:00:00Z", &kStrict, Time},
      {"2024-05-01T12:00Z", &kStrict, Time},
      {"2024-05-01T12:00:+0Z", &kStrict, Time},
      {"yesterday", &kStrict, Date},
      {"", &kStrict, Date},
      // A leap second is the first second of the next minute.
      {"2016-12-31T23:59:60Z", &kStrictWithLeap, Rfc3339Time{1483228800, 0}},
      {"2016-12-31T23:59:61Z", &kStrictWithLeap, Range},
      {"2024-05-01T14:00:00+02:00", &kStrictWithLeap, Zone},
      // Any "+hh:mm" offset, lower-case letters.
      {"2024-05-01T12:00:00Z", &kAnyOffset, Rfc3339Time{kNoonMayFirst2024, 0}},
      {"2024-05-01T14:00:00+02:00", &kAnyOffset, Rfc3339Time{kNoonMayFirst2024, 0}},
      {"2024-05-01T07:30:00-04:30", &kAnyOffset, Rfc3339Time{kNoonMayFirst2024, 0}},
      {"2024-05-01t12:00:00z", &kAnyOffset, Rfc3339Time{kNoonMayFirst2024, 0}},
      {"2024-05-01T12:00:00.0009Z", &kAnyOffset, Rfc3339Time{kNoonMayFirst2024, 900'000}},
      {"2024-05-01T12:00:00.123456789123Z", &kAnyOffset, Rfc3339Time{kNoonMayFirst2024, 123'456'789}},
      {"1970-01-01T00:00:00Z", &kAnyOffset, Rfc3339Time{0, 0}},
      {"1969-12-31T23:59:59.9995Z", &kAnyOffset, Rfc3339Time{-1, 999'500'000}},
      {"2024-02-29T00:00:00Z", &kAnyOffset, Rfc3339Time{1709164800, 0}},
      {"2016-12-31T23:59:60Z", &kAnyOffset, Rfc3339Time{1483228800, 0}},
      {"2023-02-29T00:00:00Z", &kAnyOffset, Range},
      {"2024-02-31T00:00:00Z", &kAnyOffset, Range},
      {"2024-05-01 12:00:00Z", &kAnyOffset, Separator},
      {"2024-05-01T12:00:00", &kAnyOffset, Zone},
      {"2024-05-01T12:00:00+0200", &kAnyOffset, Zone},
      {"2024-05-01T12:00:00+02", &kAnyOffset, Zone},
      {"2024-05-01T12:00:00+24:00", &kAnyOffset, Range},
      {"2024-05-01T12:00:00+02:60", &kAnyOffset, Range},
      {"2024-05-01T24:00:00Z", &kAnyOffset, Range},
      {"2024-05-01T12:00:00.Z", &kAnyOffset, Fraction},
      {"2024-05-01T12:00:00,5Z", &kAnyOffset, Zone},
      {"2024-5-01T12:00:00Z", &kAnyOffset, Date},
      {"2024-05-01T12:00:00Zjunk", &kAnyOffset, Zone},
      {"2024-05-01T12:00:00+02:00junk", &kAnyOffset, Zone},
      {"yesterday", &kAnyOffset, Date},
      {"", &kAnyOffset, Date},
      // Any hand: also "+hhmm", a space and a comma.
      {"2026-12-15T08:00:00Z", &kAnyHand, Rfc3339Time{kDec15At8, 0}},
      {"2026-12-15T10:00:00+0200", &kAnyHand, Rfc3339Time{kDec15At8, 0}},
      {"2026-12-15T10:00:00+02:00", &kAnyHand, Rfc3339Time{kDec15At8, 0}},
      {"2026-12-15T06:00:00-0200", &kAnyHand, Rfc3339Time{kDec15At8, 0}},
      {"2026-12-15 08:00:00Z", &kAnyHand, Rfc3339Time{kDec15At8, 0}},
      {"2026-12-15t08:00:00z", &kAnyHand, Rfc3339Time{kDec15At8, 0}},
      {"2026-12-15T08:00:00,5Z", &kAnyHand, Rfc3339Time{kDec15At8, 500'000'000}},
      {"2026-12-15T08:00:00.5Z", &kAnyHand, Rfc3339Time{kDec15At8, 500'000'000}},
      {"2030-05-06T05:08:09.123Z", &kAnyHand, Rfc3339Time{1904274489, 123'000'000}},
      {"1970-01-02T00:00:01Z", &kAnyHand, Rfc3339Time{86401, 0}},
      {"2026-12-15T08:00:00", &kAnyHand, Zone},
      {"2026-02-30T08:00:00Z", &kAnyHand, Range},
      {"2026-12-15T08:00:00+02:0", &kAnyHand, Zone},
      {"2026-12-15T08:00:00+020", &kAnyHand, Zone},
      {"2026-12-15T08:00:00+02000", &kAnyHand, Zone},
      {"2026-12-15T08:00:00Z ", &kAnyHand, Zone},
      {"2026-12-15_08:00:00Z", &kAnyHand, Separator},
      {"yesterday", &kAnyHand, Date},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_rfc3339(c.text, *c.options);
    // get_if gives null when the variant holds the other type, so a null here means that an error
    // is expected.
    if (const auto* want = std::get_if<Rfc3339Time>(&c.want)) {
      // Prints the error's number on failure, as the enumeration has no text of its own here.
      ASSERT_TRUE(got.has_value()) << static_cast<int>(got.error());
      EXPECT_EQ(*got, *want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), std::get<Rfc3339Error>(c.want));
    }
  }
}

// A signed 64-bit count of nanoseconds reaches about 292 years either way from 1970, roughly 1677
// to 2262. The parser's seconds go much further, so the conversion has to be able to say no.
TEST(Rfc3339, TheSystemClockHoldsOnlyWhatFitsItsNanoseconds) {
  using namespace std::chrono;
  EXPECT_EQ(to_system_time({0, 0}), system_clock::time_point{});
  // Both parts must arrive in the result: 500'000'000 nanoseconds are the 500 milliseconds added
  // here.
  EXPECT_EQ(to_system_time({k2030, 500'000'000}), sys_seconds(seconds(k2030)) + milliseconds(500));
  EXPECT_EQ(to_system_time({-1, 0}), sys_seconds(seconds(-1)));
  // Two dates lie past the upper end and one before the lower, so both bounds are tried.
  for (const char* beyond : {"2300-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "1600-01-01T00:00:00Z"}) {
    const auto parsed = parse_rfc3339(beyond);
    // These texts are valid for the parser itself, with its default options; it is the conversion
    // that has no answer for them.
    ASSERT_TRUE(parsed.has_value()) << beyond;
    // An empty result is required, since a multiplication that overflowed would give a wrong but
    // plausible time.
    EXPECT_EQ(to_system_time(*parsed), std::nullopt) << beyond;
  }
}

}  // namespace
}  // namespace qv::datetime
