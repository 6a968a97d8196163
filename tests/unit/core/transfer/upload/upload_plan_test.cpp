// The part plan, the part count of a multipart ETag, and the source snapshot.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/transfer/upload/multipart_complete.h"
#include "core/transfer/upload/upload_source_body.h"
#include "upload_test_support.h"

namespace qv::transfer::upload_test {
namespace {

// Checks the pure calculations behind an upload, with no service involved: cutting a size into
// parts, reading the part count out of a multipart ETag, and taking and comparing snapshots of the
// source file. The tests walk through tables of cases that sit on the limits, where one more byte
// or nanosecond changes the answer.
constexpr std::uint64_t kPlanMiB = 1ull << 20;

struct PlanCase {
  std::uint64_t size;
  std::uint64_t part_size;
  std::uint32_t part_count;
};

// The 16 MiB default holds up to 167,772,160,000 bytes, exactly 10,000 parts. One byte more would
// need 10,001, so the part size grows to 17 MiB and the count falls to 9412. An empty file still
// gets one part.
TEST(UploadPartPlan, CutsSizesIntoAtMostTenThousandParts) {
  const PlanCase cases[] = {
      {0, 16 * kPlanMiB, 1},
      {1, 16 * kPlanMiB, 1},
      {16 * kPlanMiB, 16 * kPlanMiB, 1},
      {16 * kPlanMiB + 1, 16 * kPlanMiB, 2},
      {167'772'160'000ull, 16 * kPlanMiB, 10000},
      {167'772'160'001ull, 17 * kPlanMiB, 9412},
      {214'748'364'800ull, 21 * kPlanMiB, 9753},
      {5'497'558'138'880ull, 525 * kPlanMiB, 9987},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto plan = plan_upload_parts(c.size, 16 * kPlanMiB);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(*plan, (PartPlan{c.size, c.part_size, c.part_count}));
    // The parts cover the size exactly, the last one being the only short one.
    std::uint64_t covered = 0;
    // Visits only the first and the last part: with 10,000 parts n goes from 1 to 10,000 and then
    // past the end. The max keeps the step from being zero when there is a single part, which
    // would loop forever.
    for (std::uint32_t n = 1; n <= plan->part_count; n += std::max<std::uint32_t>(1, plan->part_count - 1)) {
      EXPECT_EQ(plan->offset(n), std::uint64_t{n - 1} * plan->part_size);
      covered = plan->offset(n) + plan->length(n);
    }
    EXPECT_EQ(covered, c.size);
    // Part numbers start at 1, so 0 and the number after the last part are out of range and have
    // no length.
    EXPECT_EQ(plan->length(0), 0u);
    EXPECT_EQ(plan->length(plan->part_count + 1), 0u);
  }
}

TEST(UploadPartPlan, RefusesMoreThanFiveTebibytesOnTheSizeField) {
  auto plan = plan_upload_parts(5'497'558'138'881ull, 16 * kPlanMiB);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(),
            CoreError::invalid_input("size", "That file is larger than the 5 TiB maximum for a single S3 object."));
}

TEST(UploadPartPlan, SmallDefaultsGrowToWholeMebibytesOfAtLeastFive) {
  // 10,001 parts of 1 KiB would be too many: the floor of 5 MiB applies.
  auto plan = plan_upload_parts(10'001ull * 1024, 1024);
  ASSERT_TRUE(plan.has_value());
  // The 10,241,024 bytes then split into one part of 5,242,880 and one of 4,998,144.
  EXPECT_EQ(plan->part_size, 5 * kPlanMiB);
  EXPECT_EQ(plan->part_count, 2u);
}

struct EtagCase {
  const char* etag;
  std::optional<std::uint64_t> count;
};

// Everything after the first hyphen must be a number that fits in 64 bits. So "1-2" and "-2" are
// rejected and a leading plus sign is accepted, while 18446744073709551615 is the largest count
// that can be read.
TEST(EtagPartCount, ReadsTheCountAfterTheFirstHyphen) {
  const EtagCase cases[] = {
      {"\"9b2cf535f27731c974343645a3985328-3\"", 3},
      {"9b2cf535f27731c974343645a3985328-12", 12},
      {"\"abc-+7\"", 7},
      {"\"\"abc-7\"\"", 7},
      {"\"9b2cf535f27731c974343645a3985328\"", std::nullopt},
      {"\"abc-\"", std::nullopt},
      {"\"abc-3x\"", std::nullopt},
      {"\"abc-1-2\"", std::nullopt},
      {"\"abc--2\"", std::nullopt},
      {"\"abc-18446744073709551616\"", std::nullopt},
      {"\"abc-18446744073709551615\"", 18446744073709551615ull},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(etag_part_count(c.etag), c.count) << c.etag;
}

struct StatCase {
  std::int64_t sec;
  long nsec;
  std::optional<std::int64_t> nanos;
};

// The value is seconds * 1,000,000,000 + nanoseconds, so 1 s and 5 ns give 1,000,000,005. The
// largest case is exactly the 64-bit signed maximum, and one nanosecond more gives no value. A
// nanosecond field of a full second is rejected too.
TEST(SourceSnapshotOf, ModificationTimeInNanosecondsOnlyFromTheEpochAndWhenItFits) {
  const StatCase cases[] = {
      {0, 0, 0},
      {1, 5, 1'000'000'005},
      {-1, 999'999'999, std::nullopt},
      {9'223'372'036, 854'775'807, 9'223'372'036'854'775'807},
      {9'223'372'036, 854'775'808, std::nullopt},
      {5, 1'000'000'000, std::nullopt},
  };
  for (const auto& c : cases) {
    struct stat st {};
    st.st_size = 12;
    st.st_ino = 77;
    st.st_dev = 3;
    st.st_mtim.tv_sec = c.sec;
    st.st_mtim.tv_nsec = c.nsec;
    const SourceSnapshot s = snapshot_of(st);
    EXPECT_EQ(s.modified_nanos, c.nanos) << c.sec << "." << c.nsec;
    EXPECT_EQ(s.size, 12u);
    EXPECT_EQ(s.file_id, 77u);
    EXPECT_EQ(s.device, 3u);
  }
}

// The initializers are in the order time, inode, size, device. A device missing on one side is
// ignored, but a time missing on one side counts as a difference.
TEST(SourceSnapshotSame, EveryRecordedFieldMustAgree) {
  const SourceSnapshot base{1'000, 77, 12, 3};
  struct Case {
    const char* name;
    SourceSnapshot other;
    bool same;
  };
  const Case cases[] = {
      {"identical", base, true},
      {"device unknown on one side", SourceSnapshot{1'000, 77, 12, std::nullopt}, true},
      {"other device", SourceSnapshot{1'000, 77, 12, 4}, false},
      {"other inode", SourceSnapshot{1'000, 78, 12, 3}, false},
      {"other size", SourceSnapshot{1'000, 77, 13, 3}, false},
      {"other time", SourceSnapshot{1'001, 77, 12, 3}, false},
      {"time on one side only", SourceSnapshot{std::nullopt, 77, 12, 3}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_source(base, c.other), c.same) << c.name;
}

}  // namespace
}  // namespace qv::transfer::upload_test
