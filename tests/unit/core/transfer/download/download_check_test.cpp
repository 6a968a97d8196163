// The whole-object check of a download for every checksum an object may carry and both ways of
// fetching it, against the S3 fake: the value is worked out over the bytes as they are written,
// a retried request starts it over, and a byte altered anywhere fails it and keeps nothing.
#include "download_test_support.h"

#include <map>

#include "core/transfer/journal/partial_file.h"

namespace qv::transfer::dltest {
namespace {

constexpr std::uint64_t kCheckRange = 64 * 1024;
constexpr std::size_t kWholeSize = kCheckRange - 100;     // one GET
constexpr std::size_t kRangedSize = 3 * kCheckRange - 10;  // three ranges

class DownloadCheckTest : public DownloadFakeTest {};

const ChecksumKind kKinds[] = {ChecksumKind::CRC32, ChecksumKind::CRC32C, ChecksumKind::CRC64NVME,
                               ChecksumKind::SHA256};

const std::map<ChecksumKind, std::string> kRangePrefix = {
    {ChecksumKind::CRC32, "crc32:"}, {ChecksumKind::CRC32C, "crc32c:"}, {ChecksumKind::CRC64NVME, "crc64nvme:"}};

std::string kind_name(ChecksumKind kind) { return std::string(checksum_kind_name(kind)); }

struct RetryCase {
  std::string label;
  std::size_t size;
  nlohmann::json fault;  // none: no fault
};

// The first attempt of a cut request wrote bytes and fed them to its value; the retry that
// brings the body again must be checked on its own bytes only.
TEST_F(DownloadCheckTest, EveryKindIsVerifiedInBothShapesAndARetryStartsItsValueOver) {
  const RetryCase cases[] = {
      {"whole-object GET", kWholeSize, nullptr},
      {"ranges", kRangedSize, nullptr},
      {"whole-object GET cut short and retried", kWholeSize,
       {{"operation", "GetObject"}, {"action", "truncate"}, {"bytes", 30000}}},
      {"range cut short and retried", kRangedSize,
       {{"operation", "GetObject"}, {"request_headers", {{"range", "bytes=65536-131071"}}}, {"action", "truncate"},
        {"bytes", 30000}}},
  };
  int n = 0;
  for (const WriteMode& mode : kWriteModes) {
    for (ChecksumKind kind : kKinds) {
      for (const RetryCase& c : cases) {
        SCOPED_TRACE(mode.label + ", " + kind_name(kind) + ": " + c.label);
        fake().control("POST", "reset");
        const std::string key = "summed/" + std::to_string(n++);
        const std::string body = pattern(c.size, 400 + n);
        const auto facts = put_summed(key, body, kind_name(kind));
        ASSERT_TRUE(facts.checksum.has_value());
        ASSERT_EQ(facts.checksum->second, kind);
        if (!c.fault.is_null()) fault(c.fault);
        auto job = job_for(key, c.size, folder_ / (key.substr(7) + ".bin"), facts, kCheckRange);
        job.slow_write = mode.slow_write;
        clock_.sleeps = 0;
        auto out = run_job(job);
        ASSERT_TRUE(out.result) << error_text(out.result);
        EXPECT_EQ(out.result->verified_kind, kind);
        EXPECT_EQ(read_file(job.destination), body);
        EXPECT_EQ(out.bytes_done, c.size);
        EXPECT_EQ(clock_.sleeps, c.fault.is_null() ? 0 : 1);
        // Ranges record the object's own CRC, so together they prove the object; CRC32 else.
        const ChecksumKind range_kind = kind == ChecksumKind::SHA256 ? ChecksumKind::CRC32 : kind;
        for (const JournalPart& p : out.parts) {
          SCOPED_TRACE(p.part);
          const std::size_t at = (p.part - 1) * kCheckRange;
          ChecksumState sum(range_kind);
          checksum_update(sum, std::string_view(body).substr(at, kCheckRange));
          EXPECT_EQ(p.checksum, kRangePrefix.at(range_kind) + checksum_finish(std::move(sum)));
        }
      }
    }
  }
}

struct AlteredCase {
  std::string label;
  std::size_t size;
  std::optional<std::string> range;  // the altered answer's Range header; none for the whole GET
  std::size_t at;                    // the altered byte, within that answer's body
};

// A byte altered on its way from the server, headers and length intact, is caught by the
// whole-object check of every kind wherever it falls: first, inside or last in a whole-object
// GET, inside a range, or in the last bytes of a range, which are written after the rest.
TEST_F(DownloadCheckTest, ABodyAlteredAtTheServerFailsEveryKindsCheckAndKeepsNothing) {
  const AlteredCase cases[] = {
      {"first byte of a whole-object GET", kWholeSize, std::nullopt, 0},
      {"inside a whole-object GET", kWholeSize, std::nullopt, 5000},
      {"last byte of a whole-object GET", kWholeSize, std::nullopt, kWholeSize - 1},
      {"first byte of the ranged object", kRangedSize, "bytes=0-65535", 0},
      {"inside the second range", kRangedSize, "bytes=65536-131071", 1234},
      {"first byte of a range", kRangedSize, "bytes=131072-196597", 0},
      {"last byte of a range", kRangedSize, "bytes=65536-131071", kCheckRange - 1},
      {"last byte of the ranged object", kRangedSize, "bytes=131072-196597", kCheckRange - 11},
  };
  int n = 0;
  for (const WriteMode& mode : kWriteModes) {
    for (ChecksumKind kind : kKinds) {
      for (const AlteredCase& c : cases) {
        SCOPED_TRACE(mode.label + ", " + kind_name(kind) + ": " + c.label);
        fake().control("POST", "reset");
        const std::string key = "altered/" + std::to_string(n++);
        const auto facts = put_summed(key, pattern(c.size, 200 + n), kind_name(kind));
        nlohmann::json rule = {{"operation", "GetObject"}, {"action", "corrupt"}, {"at", c.at}};
        if (c.range) rule["request_headers"] = {{"range", *c.range}};
        fault(rule);
        auto job = job_for(key, c.size, folder_ / (key.substr(8) + ".bin"), facts, kCheckRange);
        job.slow_write = mode.slow_write;
        auto out = run_job(job);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(out.result.error().kind(), CoreErrorKind::Conflict);
        EXPECT_EQ(out.result.error().message(),
                  "The downloaded file failed its " + kind_name(kind) + " integrity check. It was not kept.");
        EXPECT_FALSE(fs::exists(job.destination));
        EXPECT_FALSE(fs::exists(*partial_file_path(job.destination, header_for(job))));
        const nlohmann::json rules = fake().control("GET", "faults");
        EXPECT_EQ(rules["rules"][0].value("fired", 0), 1) << rules.dump();
      }
    }
  }
}

}  // namespace
}  // namespace qv::transfer::dltest
