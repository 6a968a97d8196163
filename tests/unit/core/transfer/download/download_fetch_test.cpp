// Whole and ranged downloads against the S3 fake: bytes, checksums, faults survived, and the
// progress counter never running ahead of the bytes that will be kept.
#include "download_test_support.h"
#include "synced_files.h"

#include "core/transfer/checksums/checksum.h"
#include "core/transfer/download/download.h"
#include "core/transfer/download/download_body_sink.h"
#include "core/transfer/journal/partial_file.h"

namespace qv::transfer::dltest {
namespace {

constexpr std::uint64_t kFetchRange = 64 * 1024;

class DownloadFetchTest : public DownloadFakeTest {};

struct FetchCase {
  std::string label;
  std::size_t size;
  bool checksum;
  std::uint32_t fetched;
  std::vector<std::string> ranges;  // the Range headers sent, in order (one range in flight)
};

TEST_F(DownloadFetchTest, WholeAndRangedDownloadsArriveVerified) {
  const FetchCase cases[] = {
      {"empty object", 0, false, 1, {""}},
      {"exactly one range", kFetchRange, true, 1, {""}},
      {"one byte over", kFetchRange + 1, true, 2, {"bytes=0-65535", "bytes=65536-65536"}},
      {"three ranges", 3 * kFetchRange - 10, true, 3,
       {"bytes=0-65535", "bytes=65536-131071", "bytes=131072-196597"}},
      {"ranges without a checksum", 2 * kFetchRange + 5, false, 3,
       {"bytes=0-65535", "bytes=65536-131071", "bytes=131072-131076"}},
  };
  int n = 0;
  for (const FetchCase& c : cases) {
    SCOPED_TRACE(c.label);
    fake().control("DELETE", "log");
    const std::string key = "fetch/" + std::to_string(n++);
    const std::string body = pattern(c.size, n);
    const auto facts = put(key, body, c.checksum);
    auto job = job_for(key, c.size, folder_ / (key.substr(6) + ".bin"), facts, kFetchRange);
    job.ranges_in_flight = 1;
    auto out = run_job(job);
    ASSERT_TRUE(out.result) << error_text(out.result);
    EXPECT_EQ(read_file(job.destination), body);
    EXPECT_EQ(out.result->ranges_fetched, c.fetched);
    EXPECT_EQ(out.result->ranges_reused, 0u);
    EXPECT_FALSE(out.result->kept_as_conflict_copy);
    // Without an S3 checksum the single-part object's ETag is its MD5.
    EXPECT_EQ(out.result->verified_kind, c.checksum ? ChecksumKind::CRC32 : ChecksumKind::MD5);
    EXPECT_EQ(out.bytes_done, c.size);
    EXPECT_EQ(get_ranges(), c.ranges);
    // Every request is pinned to the planned object.
    for (const auto& im : get_if_match()) EXPECT_EQ(im, facts.etag);
    // The hidden file is gone and the download has the folder's default mode.
    auto partial = partial_file_path(job.destination, header_for(job));
    ASSERT_TRUE(partial);
    EXPECT_FALSE(fs::exists(fs::symlink_status(*partial)));
    struct stat st {};
    ASSERT_EQ(::stat(job.destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_nlink, 1u);
  }
}

TEST_F(DownloadFetchTest, FourRangesInFlightWriteEachAtItsOffset) {
  const std::string body = pattern(9 * kFetchRange + 123, 77);
  const auto facts = put("wide", body);
  auto job = job_for("wide", body.size(), folder_ / "wide.bin", facts, kFetchRange);
  auto out = run_job(job);
  ASSERT_TRUE(out.result) << error_text(out.result);
  EXPECT_EQ(read_file(job.destination), body);
  EXPECT_EQ(out.result->ranges_fetched, 10u);
  EXPECT_EQ(out.bytes_done, body.size());
  ASSERT_EQ(out.parts.size(), 10u);
  for (const JournalPart& p : out.parts) {
    EXPECT_FALSE(p.etag);
    ASSERT_TRUE(p.checksum);
    EXPECT_EQ(p.checksum->size(), 14u);
    EXPECT_TRUE(p.checksum->starts_with("crc32:"));
  }
}

// Ranges of several write batches each: every batch lands at its own offset and the range
// checksum covers the bytes in order, however the body's chunks fall across batches.
TEST_F(DownloadFetchTest, RangesSpanningManyWriteBatchesLandWholeWithTheirChecksums) {
  constexpr std::uint64_t kWideRange = 3 * 512 * 1024 / 2 + 4099;
  const std::string body = pattern(3 * kWideRange + 777, 78);
  const auto facts = put("batches", body);
  for (const WriteMode& mode : kWriteModes) {
    SCOPED_TRACE(mode.label);
    fake().control("DELETE", "log");
    clock_.sleeps = 0;
    auto job = job_for("batches", body.size(), folder_ / (mode.label + ".bin"), facts, kWideRange);
    job.slow_write = mode.slow_write;
    auto out = run_job(job);
    ASSERT_TRUE(out.result) << error_text(out.result);
    EXPECT_EQ(read_file(job.destination), body);
    EXPECT_EQ(out.result->ranges_fetched, 4u);
    // Each range in one request: a retry would hide bytes lost on the way to the file.
    EXPECT_EQ(get_ranges().size(), 4u);
    EXPECT_EQ(clock_.sleeps, 0);
    EXPECT_EQ(out.bytes_done, body.size());
    ASSERT_EQ(out.parts.size(), 4u);
    for (const JournalPart& p : out.parts) {
      SCOPED_TRACE(p.part);
      const std::size_t at = (p.part - 1) * kWideRange;
      const std::string slice = body.substr(at, std::min<std::size_t>(kWideRange, body.size() - at));
      ChecksumState crc(ChecksumKind::CRC32);
      checksum_update(crc, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(slice.data()), slice.size()));
      EXPECT_EQ(p.checksum, "crc32:" + checksum_finish(std::move(crc)));
    }
  }
}

struct FaultCase {
  std::string label;
  nlohmann::json rule;
  std::size_t size;
};

// Each fault hits one request once; the retry must bring the right bytes, and at every wait
// between attempts the counter must show only what the journal holds.
TEST_F(DownloadFetchTest, FaultsAreSurvivedWithTheRightBytes) {
  const FaultCase cases[] = {
      {"503 with Retry-After on a range",
       {{"operation", "GetObject"}, {"request_headers", {{"range", "bytes=65536-131071"}}}, {"action", "error"},
        {"status", 503}, {"code", "SlowDown"}, {"headers", {{"Retry-After", "1"}}}},
       3 * kFetchRange},
      {"reset before the answer",
       {{"operation", "GetObject"}, {"request_headers", {{"range", "bytes=65536-131071"}}}, {"action", "reset"}},
       3 * kFetchRange},
      {"range body cut short",
       {{"operation", "GetObject"}, {"request_headers", {{"range", "bytes=131072-196607"}}}, {"action", "truncate"},
        {"bytes", 40000}},
       3 * kFetchRange},
      {"whole body cut short",
       {{"operation", "GetObject"}, {"action", "truncate"}, {"bytes", 1000}}, kFetchRange - 1},
      {"range answered whole", {{"operation", "GetObject"}, {"attempt", 2}, {"action", "ignore_range"}},
       3 * kFetchRange},
      {"range stalls mid-body then drops",
       {{"operation", "GetObject"}, {"request_headers", {{"range", "bytes=0-65535"}}}, {"action", "stall"},
        {"seconds", 0}, {"after_bytes", 30000}, {"then", "drop"}},
       3 * kFetchRange},
  };
  int n = 0;
  for (const WriteMode& mode : kWriteModes) {
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(mode.label + ": " + c.label);
      fake().control("POST", "reset");
      const std::string key = "fault/" + std::to_string(n++);
      const std::string body = pattern(c.size, 100 + n);
      const auto facts = put(key, body);
      fault(c.rule);
      auto job = job_for(key, c.size, folder_ / (key.substr(6) + ".bin"), facts, kFetchRange);
      job.ranges_in_flight = 1;
      job.slow_write = mode.slow_write;
      std::vector<std::uint64_t> at_waits;
      std::vector<std::uint64_t> recorded_at_waits;
      clock_.sleeps = 0;
      clock_.hook = [&] { at_waits.push_back(progress_->bytes_done.load()); };
      auto out = run_job(job);
      clock_.hook = nullptr;
      ASSERT_TRUE(out.result) << error_text(out.result);
      EXPECT_EQ(read_file(job.destination), body);
      EXPECT_EQ(out.bytes_done, c.size);
      const nlohmann::json rules = fake().control("GET", "faults");
      ASSERT_EQ(rules["rules"].size(), 1u);
      EXPECT_EQ(rules["rules"][0].value("fired", 0), 1) << rules.dump();
      // A reset before any answer may be re-sent by the transport itself; anything else costs
      // one retry of ours. With one range in flight, what is counted at the wait is whole
      // ranges only: the failed attempt's bytes were taken back.
      EXPECT_LE(clock_.sleeps, 1);
      for (std::uint64_t counted : at_waits) {
        EXPECT_EQ(counted % kFetchRange, 0u) << counted;
        EXPECT_LE(counted, c.size);
      }
    }
  }
}

// A small download's folder and partial file made ahead (in the job that opens its journal):
// the run uses them, a run cancelled before its request removes the partial, and names the
// engine would refuse are left for it to refuse.
TEST_F(DownloadFetchTest, AStartMadeAheadIsUsedOrCleanedUp) {
  const std::string body = "made ahead";
  const auto facts = put("ahead", body);
  auto job = job_for("ahead", body.size(), folder_ / "ahead.bin", facts, kFetchRange);
  const auto partial = partial_file_path(job.destination, header_for(job));
  ASSERT_TRUE(partial);
  job.ahead = prepare_download_ahead(job, header_for(job));
  ASSERT_TRUE(job.ahead);
  EXPECT_TRUE(fs::is_regular_file(*partial));
  auto out = run_job(job);
  ASSERT_TRUE(out.result) << error_text(out.result);
  EXPECT_EQ(read_file(job.destination), body);
  EXPECT_FALSE(fs::exists(*partial));
  EXPECT_EQ(get_ranges().size(), 1u);

  auto cancelled = job_for("ahead", body.size(), folder_ / "cancelled.bin", facts, kFetchRange);
  const auto cancelled_partial = partial_file_path(cancelled.destination, header_for(cancelled));
  ASSERT_TRUE(cancelled_partial);
  cancelled.ahead = prepare_download_ahead(cancelled, header_for(cancelled));
  ASSERT_TRUE(fs::is_regular_file(*cancelled_partial));
  control_.cancel();
  out = run_job(cancelled);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), transfer_cancelled_error());
  EXPECT_FALSE(fs::exists(*cancelled_partial));
  EXPECT_FALSE(fs::exists(cancelled.destination));
  EXPECT_EQ(get_ranges().size(), 1u) << "no request after the cancel";

  auto outside = job_for("ahead", body.size(), "/elsewhere/ahead.bin", facts, kFetchRange);
  EXPECT_FALSE(prepare_download_ahead(outside, header_for(outside)));
  auto ranged = job_for("ahead", 3 * kFetchRange, folder_ / "ranged.bin", facts, kFetchRange);
  EXPECT_FALSE(prepare_download_ahead(ranged, header_for(ranged)));
}

// A downloaded file's bytes are on disk by the time it has its name, whether it came in one
// request or in ranges that the journal recorded.
TEST_F(DownloadFetchTest, EveryDownloadedFileIsSyncedBeforeItIsInPlace) {
  struct Case {
    std::string key;
    std::uint64_t size;
    std::size_t requests;
  };
  for (const Case& c : {Case{"synced/whole", kFetchRange / 2, 1}, Case{"synced/ranges", 3 * kFetchRange, 3}}) {
    const std::string body = pattern(c.size, 9);
    const auto facts = put(c.key, body);
    const auto before = get_ranges().size();
    test::forget_data_syncs();
    auto job = job_for(c.key, body.size(), folder_ / (c.key.substr(7) + ".bin"), facts, kFetchRange);
    auto out = run_job(job);
    ASSERT_TRUE(out.result) << c.key << ": " << error_text(out.result);
    EXPECT_EQ(read_file(job.destination), body) << c.key;
    EXPECT_EQ(get_ranges().size() - before, c.requests) << c.key;
    EXPECT_TRUE(test::was_data_synced(job.destination)) << c.key;
  }
}

TEST_F(DownloadFetchTest, AnEmptyObjectIsOneRequestAndAnEmptyFile) {
  const auto facts = put("empty", "", false);
  auto job = job_for("empty", 0, folder_ / "empty.bin", facts, kFetchRange);
  auto out = run_job(job);
  ASSERT_TRUE(out.result) << error_text(out.result);
  EXPECT_TRUE(fs::is_regular_file(job.destination));
  EXPECT_EQ(fs::file_size(job.destination), 0u);
  EXPECT_EQ(get_ranges(), std::vector<std::string>{""});
}

struct MismatchCase {
  std::string label;
  std::uint64_t planned_size;
  bool wrong_checksum;
  std::string message;
};

// A file that does not prove to be the object is never put in place and leaves nothing behind.
TEST_F(DownloadFetchTest, SizeOrChecksumMismatchKeepsNothing) {
  const std::string body = pattern(2 * kFetchRange, 5);
  const auto facts = put("mismatch", body);
  const MismatchCase cases[] = {
      {"checksum differs", body.size(), true, "The downloaded file failed its CRC32 integrity check. It was not kept."},
      {"planned one byte longer (whole fetch ends early)", 0, false,
       "The download ended early. Retrying may succeed."},
  };
  for (const MismatchCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A planned size of 0 stands for "one byte more than the 1,000-byte object".
    const std::string key = c.planned_size == 0 ? "mismatch-small" : "mismatch";
    const auto small = c.planned_size == 0 ? put(key, pattern(1000, 6)) : facts;
    auto job = job_for(key, c.planned_size == 0 ? 1001 : c.planned_size, folder_ / "mismatch.bin", small, kFetchRange);
    if (c.wrong_checksum) job.expected_checksum = std::pair{std::string("AAAAAA=="), ChecksumKind::CRC32};
    auto out = run_job(job);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(out.result.error().message(), c.message);
    EXPECT_FALSE(fs::exists(job.destination));
    auto partial = partial_file_path(job.destination, header_for(job));
    if (out.result.error().kind() == CoreErrorKind::Network) {
      EXPECT_FALSE(fs::exists(*partial)) << "a small body kept in memory made no file";
      EXPECT_EQ(out.bytes_done, 0u) << "four short bodies leave nothing counted";
    } else {
      EXPECT_FALSE(fs::exists(*partial));
    }
  }
}

// Bodies are written from the transport's thread only into this machine's page cache: never
// into a file system that could make that thread wait on a network or another process.
TEST(DirectWrites, OnlyLocalPageCacheFileSystemsTakeThem) {
  struct Case {
    std::string label;
    int fd;
    bool direct;
  };
  int pipe_fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const file::UniqueFd reader(pipe_fds[0]), writer(pipe_fds[1]);
  const file::UniqueFd shm(::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const file::UniqueFd proc(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(shm);
  ASSERT_TRUE(proc);
  const Case cases[] = {
      {"tmpfs", shm.get(), true},
      {"procfs", proc.get(), false},
      {"a pipe", reader.get(), false},
      {"a closed descriptor", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(takes_direct_writes(c.fd), c.direct);
  }
}

}  // namespace
}  // namespace qv::transfer::dltest
