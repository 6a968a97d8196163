// Copies above the single-request limit, made in parts inside S3, with small limits injected:
// the parts sent, the journal, resume of the missing parts only, and keep or abort.
#include "copy_test_support.h"
#include "core/copy/copy_verify.h"

namespace qv::transfer::copy_test {
namespace {

using nlohmann::json;

// Drives copy() against the S3 fake with tiny limits, so a 2500-byte object already takes the
// multipart path. A test seeds the source through mp_job, opens a journal from mp_header, runs the
// copy, then reads both the outcome and the fake's request log. The journal carries the upload id
// and finished parts from one run to the next, so a resumed copy must open it with a header for
// the same job. Faults are set before copy() starts.
constexpr CopyLimits kMpLimits{1000, 1024, 8ull << 20, 8ull << 20};
constexpr std::size_t kMpSize = 2500;  // parts of 1024, 1024 and 452

class MultipartCopyTest : public CopyPeerTest {
 protected:
  // The source must be seeded before its head is read, because the CRC32 put on the job is taken
  // from that answer and dereferenced unchecked.
  CopyJob mp_job(const std::string& name) {
    seed("src", "mp/" + name, body_);
    auto job = job_for("mp/" + name, "mp-out/" + name);
    job.head.checksum = std::pair{*head("src", "mp/" + name)->checksums.crc32, ChecksumKind::CRC32};
    job.parts_in_flight = 2;
    return job;
  }
  // The part size saved here has to equal the one copy() plans with, or the copy is refused before
  // it creates an upload.
  JournalHeader mp_header(const CopyJob& job) {
    auto h = header_for(job);
    h.part_size = kMpLimits.server_side_part_size;
    return h;
  }
  // Filters by key because the log is shared by the cases of a table, which run without a reset
  // between them.
  std::size_t count(const std::string& op, const std::string& key) {
    std::size_t n = 0;
    for (const auto& r : fake_->requests(op))
      if (r.value("key", "") == key) ++n;
    return n;
  }
  std::vector<std::string> ranges_sent(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& r : fake_->requests("UploadPartCopy"))
      if (r.value("key", "") == key) out.push_back(r["headers"].value("x-amz-copy-source-range", ""));
    // With two parts in flight the log order is not fixed. Sorting as text also gives byte order
    // for these three ranges.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string body_ = [] {
    std::string b(kMpSize, '\0');
    // Gives a varied body: bytes 0, 1 and 2 are 7, 138 and 13 (269 & 0xff).
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return b;
  }();
};

TEST_F(MultipartCopyTest, AboveTheLimitTheCopyIsMadeOfPartsCopiedInsideTheService) {
  auto job = mp_job("whole");
  auto journal = open_journal(mp_header(job));
  auto out = copy(job, journal, kMpLimits);
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error().error);
  EXPECT_EQ(*out.result, verification_of(ChecksumKind::CRC32));
  EXPECT_EQ(out.bytes_done, kMpSize);
  EXPECT_EQ(object_bytes("dst", job.destination_key), body_);
  EXPECT_TRUE(fake_->requests("CopyObject").empty());

  auto creates = fake_->requests("CreateMultipartUpload");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0]["headers"].value("x-amz-checksum-algorithm", ""), "CRC32");
  // A whole-object CRC32 can be compared with the source's own, whatever the part boundaries are.
  EXPECT_EQ(creates[0]["headers"].value("x-amz-checksum-type", ""), "FULL_OBJECT");
  EXPECT_EQ(ranges_sent(job.destination_key),
            (std::vector<std::string>{"bytes=0-1023", "bytes=1024-2047", "bytes=2048-2499"}));
  for (const auto& r : fake_->requests("UploadPartCopy")) {
    // Each part is tied to the ETag first read, so a source overwritten midway cannot mix two
    // versions in one object.
    EXPECT_EQ(r["headers"].value("x-amz-copy-source-if-match", ""), *job.head.etag);
  }
  auto completes = fake_->requests("CompleteMultipartUpload");
  ASSERT_EQ(completes.size(), 1u);
  // Completion is conditional on the destination key not existing yet.
  EXPECT_EQ(completes[0]["headers"].value("if-none-match", ""), "*");
  EXPECT_EQ(journal.header.upload_id.has_value(), true);
  EXPECT_EQ(journal.parts.size(), 3u);
}

TEST_F(MultipartCopyTest, AResumedCopySendsOnlyTheMissingParts) {
  auto job = mp_job("resume");
  // One part at a time means the first two are in the journal before the third fails.
  job.parts_in_flight = 1;
  // The last part keeps dropping: the first run gives up with the upload kept open.
  fake_->fault({{"operation", "UploadPartCopy"},
                {"request_headers", {{"x-amz-copy-source-range", "bytes=2048-2499"}}},
                {"action", "reset"},
                {"times", 100}});
  {
    auto journal = open_journal(mp_header(job));
    auto first = copy(job, journal, kMpLimits);
    ASSERT_FALSE(first.result.has_value());
    EXPECT_EQ(first.result.error().error.kind(), CoreErrorKind::Network);
    EXPECT_EQ(first.result.error().failed_at, MoveStage::Copy);
    EXPECT_EQ(journal.parts.size(), 2u);
    EXPECT_EQ(count("AbortMultipartUpload", job.destination_key), 0u);
  }
  fake_->reset();  // faults and log only; the open upload stays
  auto journal = open_journal(mp_header(job));
  ASSERT_TRUE(journal.header.upload_id.has_value());
  ASSERT_EQ(journal.parts.size(), 2u);
  auto second = copy(job, journal, kMpLimits);
  ASSERT_TRUE(second.result.has_value()) << core_error_display(second.result.error().error);
  EXPECT_EQ(ranges_sent(job.destination_key), (std::vector<std::string>{"bytes=2048-2499"}));
  EXPECT_EQ(count("CreateMultipartUpload", job.destination_key), 0u);
  EXPECT_EQ(count("ListParts", job.destination_key), 1u);
  // Counts the 2048 bytes of the earlier run as well as the 452 sent now.
  EXPECT_EQ(second.bytes_done, kMpSize);
  EXPECT_EQ(object_bytes("dst", job.destination_key), body_);
}

TEST_F(MultipartCopyTest, FailuresThatARetryCannotCureAbortTheUpload) {
  struct Case {
    const char* name;
    json fault;
    CoreErrorKind kind;
    // False means the upload stays open, so a later run can continue it.
    bool aborted;
  };
  const Case cases[] = {
      {"denied", {{"operation", "UploadPartCopy"}, {"action", "error"}, {"status", 403}, {"code", "AccessDenied"}},
       CoreErrorKind::AccessDenied, true},
      {"throttled",
       {{"operation", "UploadPartCopy"}, {"action", "error"}, {"status", 503}, {"code", "SlowDown"}, {"times", 4}},
       CoreErrorKind::Throttled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = mp_job(std::string("fail-") + c.name);
    // Keeps the four throttled answers on one part instead of spreading them over two.
    job.parts_in_flight = 1;
    fake_->fault(c.fault);
    auto journal = open_journal(mp_header(job));
    auto out = copy(job, journal, kMpLimits);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error().error.kind(), c.kind) << core_error_display(out.result.error().error);
    EXPECT_EQ(count("AbortMultipartUpload", job.destination_key), c.aborted ? 1u : 0u);
    EXPECT_EQ(count("CompleteMultipartUpload", job.destination_key), 0u);
    EXPECT_FALSE(object_bytes("dst", job.destination_key).has_value());
  }
}

TEST_F(MultipartCopyTest, ASavedPartSizeOtherThanThePlannedOneSendsNothing) {
  auto job = mp_job("other-size");
  auto header = mp_header(job);
  // With 2048-byte parts, part 2 would start at byte 2048 instead of 1024, so saved part numbers
  // would stand for other ranges.
  header.part_size = 2048;
  auto journal = open_journal(header);
  auto out = copy(job, journal, kMpLimits);
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().error.kind(), CoreErrorKind::Internal);
  EXPECT_EQ(out.result.error().error.message(), "The copy plan does not match the saved progress.");
  EXPECT_EQ(count("CreateMultipartUpload", job.destination_key), 0u);
}

}  // namespace
}  // namespace qv::transfer::copy_test
