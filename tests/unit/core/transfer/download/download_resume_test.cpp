// Resuming from the journal: only missing ranges are asked for, recorded ranges are re-read
// and refetched when the file no longer bears them out, and a replaced object is refused.
#include "download_test_support.h"

#include "core/transfer/journal/partial_file.h"

namespace qv::transfer::dltest {
namespace {

// Small enough that a body of five ranges is only 327,680 bytes. Range n covers (n - 1) * 65536 up
// to n * 65536 - 1, so range 3 is bytes=131072-196607, the header the faults below match on.
constexpr std::uint64_t kResumeRange = 64 * 1024;

class DownloadResumeTest : public DownloadFakeTest {
 protected:
  // A first run that records ranges 1 and 2 of 5 and then fails for good on range 3.
  DownloadJob first_run_fails_at_range_three(const std::string& key, const std::string& body,
                                             const std::string& algorithm = "CRC32") {
    const auto facts = put_summed(key, body, algorithm);
    auto job = job_for(key, body.size(), folder_ / (key + ".bin"), facts, kResumeRange);
    // With one range in flight the ranges go in order, so exactly 1 and 2 are recorded when 3
    // fails. The returned job keeps this setting, which also makes the order of the second run's
    // requests predictable.
    job.ranges_in_flight = 1;
    // The fault covers attempts 1 to 4, so the retries of range 3 run out and the run ends with an
    // error instead of recovering.
    fault({{"operation", "GetObject"}, {"request_headers", {{"range", "bytes=131072-196607"}}}, {"action", "error"},
           {"status", 500}, {"code", "InternalError"}, {"attempt", {1, 2, 3, 4}}});
    auto out = run_job(job);
    EXPECT_FALSE(out.result);
    // EXPECT_FALSE does not stop the function, so error() is read only when there is one.
    if (!out.result) EXPECT_EQ(out.result.error().kind(), CoreErrorKind::Network);
    EXPECT_EQ(out.parts.size(), 2u);
    EXPECT_EQ(out.bytes_done, 2 * kResumeRange) << "the failed range's attempts are not counted";
    // The tests compare get_ranges() with the second run's requests alone, so the first run's must
    // be gone from the log by then. The stored object has to outlast this call, as the second run
    // downloads it.
    fake().control("POST", "reset");
    return job;
  }
};

// One thing that can happen to the partial file between two runs, with the number of recorded
// ranges that survive it and the Range headers the second run must then send, in order.
struct ResumeCase {
  std::string label;
  std::function<void(const fs::path& partial)> between_runs;
  std::uint32_t reused;
  std::vector<std::string> ranges;
};

TEST_F(DownloadResumeTest, ASecondRunFetchesOnlyWhatTheFileDoesNotHold) {
  const std::vector<std::string> missing = {"bytes=131072-196607", "bytes=196608-262143", "bytes=262144-327679"};
  const std::vector<std::string> all = {"bytes=0-65535", "bytes=65536-131071", "bytes=131072-196607",
                                        "bytes=196608-262143", "bytes=262144-327679"};
  // Offset 100 lies in range 1, so only that range is fetched again and range 2 is kept. A cut to
  // 100,000 bytes leaves range 1 whole (it ends at 65,536), yet nothing is reused: a file too
  // short for its recorded ranges is given up entirely, as is a missing file or a link.
  const ResumeCase cases[] = {
      {"file intact", [](const fs::path&) {}, 2, missing},
      {"a byte of range 1 changed",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         f.put('\x5a');
       },
       1, {"bytes=0-65535", "bytes=131072-196607", "bytes=196608-262143", "bytes=262144-327679"}},
      {"file cut shorter than the ranges", [](const fs::path& p) { fs::resize_file(p, 100000); }, 0, all},
      {"file deleted", [](const fs::path& p) { fs::remove(p); }, 0, all},
      {"a link in its place", [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("/etc/hostname", p);
       },
       0, all},
  };
  int n = 0;
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has its own key, and so its own destination, journal and partial file; nothing
    // recorded by one case can be reused by the next.
    const std::string key = "resume-" + std::to_string(n++);
    const std::string body = pattern(5 * kResumeRange, 300 + n);
    auto job = first_run_fails_at_range_three(key, body);
    // The path follows from the destination and the journal header, so it names the same file for
    // both runs only while the job stays unchanged.
    const auto partial = partial_file_path(job.destination, header_for(job));
    ASSERT_TRUE(partial);
    ASSERT_TRUE(fs::is_regular_file(*partial)) << "a network failure keeps the partial file";
    c.between_runs(*partial);

    std::vector<std::uint64_t> counted;
    auto out = run_job(job);
    ASSERT_TRUE(out.result) << error_text(out.result);
    EXPECT_EQ(read_file(job.destination), body);
    EXPECT_EQ(out.result->ranges_reused, c.reused);
    EXPECT_EQ(out.result->ranges_fetched, 5 - c.reused);
    // Reused ranges count as done too: the total is the whole body even when only three of the
    // five ranges were fetched.
    EXPECT_EQ(out.bytes_done, body.size());
    EXPECT_EQ(get_ranges(), c.ranges);
  }
  EXPECT_EQ(read_file("/etc/hostname").empty(), false) << "the link's target was never written";
}

struct ResumeKindCase {
  std::string algorithm;
  std::string range_prefix;  // what the ranges are recorded with
};

// The ranges recorded with the object's own CRC are read back with that CRC on a resume, and the
// whole object is then proven from the ranges kept and fetched; SHA-256 ranges keep CRC32.
TEST_F(DownloadResumeTest, RecordedRangesOfEveryKindAreReadBackAndProveTheObject) {
  const ResumeKindCase kinds[] = {
      {"CRC32C", "crc32c:"}, {"CRC64NVME", "crc64nvme:"}, {"SHA256", "crc32:"}, {"CRC32", "crc32:"}};
  int n = 0;
  for (const ResumeKindCase& k : kinds) {
    for (bool altered : {false, true}) {
      SCOPED_TRACE(k.algorithm + (altered ? ": a byte of range 1 changed" : ": file intact"));
      const std::string key = "resume-kind-" + std::to_string(n++);
      const std::string body = pattern(5 * kResumeRange, 600 + n);
      auto job = first_run_fails_at_range_three(key, body, k.algorithm);
      {
        // The inner block closes this journal before run_job opens the same one again.
        const auto recorded = run(open_transfer_journal(header_for(job), *store_));
        ASSERT_TRUE(recorded);
        ASSERT_EQ(recorded->parts.size(), 2u);
        for (const JournalPart& p : recorded->parts) EXPECT_TRUE(p.checksum->starts_with(k.range_prefix)) << *p.checksum;
      }
      const auto partial = partial_file_path(job.destination, header_for(job));
      ASSERT_TRUE(partial);
      if (altered) {
        // Flipping one bit of the expected byte makes sure the stored byte differs, whatever the
        // pattern holds there.
        std::fstream f(*partial, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put(static_cast<char>(body[100] ^ 0x01));
      }

      auto out = run_job(job);
      ASSERT_TRUE(out.result) << error_text(out.result);
      EXPECT_EQ(read_file(job.destination), body);
      // The proof is of the object's own kind, not the kind of the ranges: the SHA256 case records
      // crc32 ranges and must still report SHA-256 here.
      EXPECT_EQ(out.result->verified_kind, job.expected_checksum->second);
      EXPECT_EQ(out.result->ranges_reused, altered ? 1u : 2u);
      EXPECT_EQ(out.result->ranges_fetched, altered ? 4u : 3u);
      // An altered range 1 is fetched first, followed by 3, 4 and 5, which makes four. An intact
      // file starts at range 3 and needs three.
      EXPECT_EQ(get_ranges().front(), altered ? "bytes=0-65535" : "bytes=131072-196607");
    }
  }
}

TEST_F(DownloadResumeTest, AnObjectReplacedMidDownloadIsRefused) {
  const std::string body = pattern(4 * kResumeRange, 9);
  const auto facts = put("moving", body);
  auto job = job_for("moving", body.size(), folder_ / "moving.bin", facts, kResumeRange);
  // The queue may know no ETag: the first answer's then pins the rest.
  job.expected_etag.reset();
  job.ranges_in_flight = 4;
  // Range 2 is cut after 1,000 bytes, which forces a retry and with it a wait on the clock, where
  // the hook can run.
  fault({{"operation", "GetObject"}, {"request_headers", {{"range", "bytes=65536-131071"}}}, {"action", "truncate"},
         {"bytes", 1000}});
  // put() would not do here: it drives io_ through run(), and the hook is called from inside a run
  // of that same io_context.
  clock_.hook = [&] {
    // Between the cut answer and its retry, somebody uploads a new version.
    replace_object("moving", pattern(4 * kResumeRange, 10));
  };
  auto out = run_job(job);
  clock_.hook = nullptr;
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(),
            CoreError::conflict("dl/moving", "The object changed on the server during the operation."));
  EXPECT_FALSE(fs::exists(job.destination));
  const auto partial = partial_file_path(job.destination, header_for(job));
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // leftover data.
  EXPECT_FALSE(fs::exists(fs::symlink_status(*partial))) << "a refused download leaves no hidden data";
  // The first request carried nothing to pin to; every later one carried the first answer's ETag.
  const auto pins = get_if_match();
  // At least the first request, the cut one and its retry are logged; how many other ranges had
  // started is left open.
  ASSERT_GE(pins.size(), 3u);
  EXPECT_EQ(pins[0], "");
  for (std::size_t i = 1; i < pins.size(); ++i) EXPECT_EQ(pins[i], facts.etag) << i;
}

TEST_F(DownloadResumeTest, AJobPinnedToAnOldVersionFailsAtOnce) {
  const std::string body = pattern(3 * kResumeRange, 11);
  const auto old_facts = put("old", body);
  // The new body has the same length as the old, so the size cannot give the change away and only
  // the ETag does.
  put("old", pattern(3 * kResumeRange, 12));
  // The first size cuts the body into three ranges, the second is larger than the body and leaves
  // a single one. Both paths must refuse.
  for (std::uint64_t range_size : {kResumeRange, 8 * kResumeRange}) {
    SCOPED_TRACE(range_size);
    fake().control("DELETE", "log");
    auto job = job_for("old", body.size(), folder_ / "old.bin", old_facts, range_size);
    auto out = run_job(job);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().kind(), CoreErrorKind::Conflict);
    EXPECT_EQ(clock_.sleeps, 0) << "a changed object is not retried";
    EXPECT_FALSE(fs::exists(job.destination));
  }
}

TEST_F(DownloadResumeTest, ACancelKeepsTheFinishedRangesRecorded) {
  const std::string body = pattern(5 * kResumeRange, 13);
  const auto facts = put("cancelled", body);
  auto job = job_for("cancelled", body.size(), folder_ / "cancelled.bin", facts, kResumeRange);
  job.ranges_in_flight = 1;
  fault({{"operation", "GetObject"}, {"request_headers", {{"range", "bytes=131072-196607"}}}, {"action", "error"},
         {"status", 500}, {"code", "InternalError"}});
  // The cancel arrives during the wait after the first failed attempt at range 3. By then ranges 1
  // and 2 are finished, which gives the two parts and three requests expected below.
  clock_.hook = [&] { control_.cancel(); };
  auto out = run_job(job);
  clock_.hook = nullptr;
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), transfer_cancelled_error());
  ASSERT_EQ(out.parts.size(), 2u);
  EXPECT_EQ(out.parts[0].part, 1u);
  EXPECT_EQ(out.parts[1].part, 2u);
  EXPECT_EQ(get_ranges().size(), 3u) << "nothing starts after the cancel";
  EXPECT_FALSE(fs::exists(job.destination));
}

}  // namespace
}  // namespace qv::transfer::dltest
