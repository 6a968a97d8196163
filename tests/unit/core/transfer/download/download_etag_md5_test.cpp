// Objects that carry no S3 checksum, as many services keep them: a single-part object's MD5
// ETag is checked, unless a KMS or customer key makes the ETag something else; and the end
// check of a ranged download reads the file as it is on disk, not the ranges as they came.
#include "download_test_support.h"

#include "core/transfer/journal/partial_file.h"

namespace qv::transfer::dltest {
namespace {

constexpr std::uint64_t kMd5Range = 64 * 1024;
constexpr std::size_t kMd5WholeSize = kMd5Range - 100;     // one GET
constexpr std::size_t kMd5RangedSize = 3 * kMd5Range - 10;  // three ranges

class DownloadEtagMd5Test : public DownloadFakeTest {
 protected:
  // An object stored with no checksum of its own, and the ETag a listing gives for it (a sync
  // download or a folder download knows nothing more).
  ObjectFacts put_plain(const std::string& bucket, const std::string& key, const std::string& body) {
    auto answer = fake().control(
        "POST", "s3/objects",
        {{"bucket", bucket},
         {"key", key},
         {"body_b64", aws::base64(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                                body.size()))}});
    return ObjectFacts{answer.value("etag", ""), std::nullopt};
  }
};

struct Md5Case {
  std::string label;
  std::size_t size;
  std::optional<std::string> range;  // the altered answer's Range header; none for the whole GET
  std::optional<std::size_t> at;     // the altered byte; none: the body comes intact
};

TEST_F(DownloadEtagMd5Test, ASinglePartObjectIsCheckedByItsMd5EtagAndADamagedBodyIsNotKept) {
  const Md5Case cases[] = {
      {"intact whole-object GET", kMd5WholeSize, std::nullopt, std::nullopt},
      {"intact ranges", kMd5RangedSize, std::nullopt, std::nullopt},
      {"first byte of a whole-object GET", kMd5WholeSize, std::nullopt, 0},
      {"last byte of a whole-object GET", kMd5WholeSize, std::nullopt, kMd5WholeSize - 1},
      {"inside the second range", kMd5RangedSize, "bytes=65536-131071", 1234},
      {"last byte of the ranged object", kMd5RangedSize, "bytes=131072-196597", kMd5Range - 11},
  };
  int n = 0;
  for (const WriteMode& mode : kWriteModes) {
    for (const Md5Case& c : cases) {
      SCOPED_TRACE(mode.label + ": " + c.label);
      fake().control("POST", "reset");
      const std::string key = "md5/" + std::to_string(n++);
      const std::string body = pattern(c.size, 700 + n);
      const auto facts = put_plain("dl", key, body);
      ASSERT_EQ(facts.etag, "\"" + aws::hex_lower(aws::md5(body)) + "\"");
      if (c.at) {
        nlohmann::json rule = {{"operation", "GetObject"}, {"action", "corrupt"}, {"at", *c.at}};
        if (c.range) rule["request_headers"] = {{"range", *c.range}};
        fault(rule);
      }
      auto job = job_for(key, c.size, folder_ / (key.substr(4) + ".bin"), facts, kMd5Range);
      job.slow_write = mode.slow_write;
      auto out = run_job(job);
      if (!c.at) {
        ASSERT_TRUE(out.result) << error_text(out.result);
        EXPECT_EQ(out.result->verified_kind, ChecksumKind::MD5);
        EXPECT_EQ(read_file(job.destination), body);
        continue;
      }
      ASSERT_FALSE(out.result);
      EXPECT_EQ(out.result.error().kind(), CoreErrorKind::Conflict);
      EXPECT_EQ(out.result.error().message(), "The downloaded file failed its MD5 integrity check. It was not kept.");
      EXPECT_FALSE(fs::exists(job.destination));
      EXPECT_FALSE(fs::exists(*partial_file_path(job.destination, header_for(job))));
      EXPECT_EQ(fake().control("GET", "faults")["rules"][0].value("fired", 0), 1);
    }
  }
}

// Under SSE-KMS or DSSE-KMS the ETag is no digest of the bytes, and a multipart object's is
// the digest of its parts' digests: neither may fail a sound download.
TEST_F(DownloadEtagMd5Test, AnEtagThatIsNoMd5OfTheBytesLeavesSizeAndVersionOnly) {
  struct Case {
    std::string label;
    std::string encryption;  // of the bucket; "" for none
    bool multipart;
  };
  const Case cases[] = {
      {"SSE-KMS", "aws:kms", false},
      {"DSSE-KMS", "aws:kms:dsse", false},
      {"a multipart ETag", "", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (std::size_t size : {kMd5WholeSize, kMd5RangedSize}) {
      SCOPED_TRACE(c.label + ", " + std::to_string(size) + " bytes");
      fake().control("POST", "reset");
      const std::string bucket = "dl-etag-" + std::to_string(n);
      fake().control("POST", "s3/buckets", {{"name", bucket}, {"encryption", c.encryption}});
      const std::string key = "plain/" + std::to_string(n++);
      std::string body = pattern(size, 800 + n);
      ObjectFacts facts;
      if (c.multipart) {
        auto answer = fake().control("POST", "s3/objects", {{"bucket", bucket}, {"key", key}, {"generated_size", size}});
        facts.etag = answer.value("etag", "");
        ASSERT_NE(facts.etag.find('-'), std::string::npos) << facts.etag;
      } else {
        facts = put_plain(bucket, key, body);
        ASSERT_EQ(facts.etag.size(), 34u);
        ASSERT_NE(facts.etag, "\"" + aws::hex_lower(aws::md5(body)) + "\"");
      }
      auto job = job_for(key, size, folder_ / (key.substr(6) + ".bin"), facts, kMd5Range);
      job.bucket = bucket;
      auto out = run_job(job);
      ASSERT_TRUE(out.result) << error_text(out.result);
      EXPECT_EQ(out.result->verified_kind, std::nullopt);
      EXPECT_EQ(fs::file_size(job.destination), size);
      if (!c.multipart) EXPECT_EQ(read_file(job.destination), body);
    }
  }
}

// Another program writes into the partial file after a range was written and summed: the end
// check reads the file, so the changed bytes are never placed as verified.
TEST_F(DownloadEtagMd5Test, APartialFileChangedDuringTheRunIsNotPlaced) {
  const std::pair<std::string, std::optional<std::string>> kinds[] = {
      {"MD5 ETag", std::nullopt}, {"CRC32", "CRC32"}, {"CRC64NVME", "CRC64NVME"}, {"SHA256", "SHA256"}};
  int n = 0;
  for (const auto& [label, algorithm] : kinds) {
    SCOPED_TRACE(label);
    fake().control("POST", "reset");
    const std::string key = "changed/" + std::to_string(n++);
    const std::string body = pattern(kMd5RangedSize, 900 + n);
    const auto facts = algorithm ? put_summed(key, body, algorithm) : put_plain("dl", key, body);
    // The third range fails once; ranges go one at a time, so the first two are on disk and
    // recorded when the retry's wait lets the other program in.
    fault({{"operation", "GetObject"}, {"request_headers", {{"range", "bytes=131072-196597"}}}, {"action", "error"},
           {"status", 500}, {"code", "InternalError"}});
    auto job = job_for(key, body.size(), folder_ / (key.substr(8) + ".bin"), facts, kMd5Range);
    job.ranges_in_flight = 1;
    const fs::path partial = *partial_file_path(job.destination, header_for(job));
    bool changed = false;
    clock_.hook = [&] {
      if (changed) return;
      std::fstream f(partial, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(100);
      f.put(static_cast<char>(body[100] ^ 0x20));
      changed = f.good();
    };
    auto out = run_job(job);
    clock_.hook = nullptr;
    ASSERT_TRUE(changed);
    EXPECT_FALSE(out.result) << "placed as verified";
    if (out.result) continue;
    EXPECT_EQ(out.result.error().kind(), CoreErrorKind::Conflict);
    const std::string name = algorithm ? *algorithm : "MD5";
    EXPECT_EQ(out.result.error().message(), "The downloaded file failed its " + name + " integrity check. It was not kept.");
    EXPECT_FALSE(fs::exists(job.destination));
    EXPECT_FALSE(fs::exists(partial));
  }
}

}  // namespace
}  // namespace qv::transfer::dltest
