// The download engine against moto, an independent S3 implementation: whole and ranged
// downloads verified end to end against the object's own CRC32, and a multipart object whose
// parts' CRC32 moto reports as if it were the object's.
#include "download_test_support.h"
#include "platform/aws/s3/s3_multipart.h"
#include "s3_test_support.h"

namespace qv::transfer::dltest {
namespace {

// Each test puts an object into moto, asks for its ETag and checksum with a HEAD, and passes them
// as the recorded facts to a download job whose outcome it then checks. SetUp has to point client_
// at moto first, and a job needs its bucket changed to moto-dl, because that is where the objects
// are put. The facts decide what the engine can verify: a CRC32 of the whole object, nothing at
// all, or an object that is no longer the recorded one.
constexpr std::uint64_t kMotoRange = 256 * 1024;

class MotoDownloadTest : public DownloadFakeTest {
 protected:
  // The base class's SetUp is not called: client_ is built here from the fixture's http_. A fatal
  // failure here makes GoogleTest skip the test body, so no test runs without moto.
  void SetUp() override {
    auto& moto = aws::test::MotoPeer::get();
    ASSERT_TRUE(moto.ok()) << "moto did not start";
    aws::AwsClientConfig cfg;
    cfg.endpoint.region = "us-east-1";
    cfg.endpoint.url = moto.url();
    // Path style keeps the bucket in the URL path, so the loopback host needs no name per bucket.
    cfg.endpoint.force_path_style = true;
    cfg.endpoint.allow_loopback_http = true;
    client_ = std::make_shared<const aws::AwsClient>(http_, cfg, aws::static_credentials(moto.credentials()));
    // Bucket set-up is not one of our operations; it goes through the same signed client.
    aws::AwsRequest r;
    // In S3 a PUT that names a bucket and no key creates the bucket.
    r.method = "PUT";
    r.bucket = "moto-dl";
    auto made = run(client_->send(r));
    (void)made;  // already there after the first test
  }

  // Uploads the body with a CRC32 and returns the facts as the server reports them, not as
  // computed locally. If the HEAD fails, the facts stay empty and the test is marked as failed but
  // goes on.
  ObjectFacts put_moto(const std::string& key, const std::string& body) {
    aws::s3::PutObjectRequest put;
    put.bucket = "moto-dl";
    put.key = key;
    put.body = body;
    put.checksum_algorithm = "CRC32";
    auto sent = run(aws::s3::put_object(*client_, std::move(put)));
    EXPECT_TRUE(sent.has_value());
    aws::s3::HeadObjectRequest head{"moto-dl", key};
    // S3 leaves checksums out of a HEAD answer unless they are asked for.
    head.checksum_mode = true;
    auto info = run(aws::s3::head_object(*client_, head));
    EXPECT_TRUE(info.has_value());
    ObjectFacts facts;
    if (info) {
      facts.etag = info->etag;
      facts.checksum = preferred_full_object_checksum(info->checksums, info->etag);
    }
    return facts;
  }
};

TEST_F(MotoDownloadTest, WholeAndRangedDownloadsArriveVerifiedByTheirCrc32) {
  struct MotoCase {
    const char* key;
    std::size_t size;
    std::uint32_t ranges;
  };
  // 1000 bytes fit in one range; 5 * 262144 + 17 = 1310737 bytes take five full ranges and a sixth
  // of 17 bytes.
  const MotoCase cases[] = {{"moto/whole", 1000, 1}, {"moto/ranged", 5 * kMotoRange + 17, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string body = pattern(c.size, 31);
    const auto facts = put_moto(c.key, body);
    ASSERT_TRUE(facts.checksum.has_value()) << "moto kept no CRC32";
    // substr(5) drops "moto/", so moto/whole is saved as whole.bin directly in the folder.
    auto job = job_for(c.key, c.size, folder_ / (std::string(c.key).substr(5) + ".bin"), facts, kMotoRange);
    job.bucket = "moto-dl";
    auto out = run_job(job);
    ASSERT_TRUE(out.result) << error_text(out.result);
    EXPECT_EQ(read_file(job.destination), body);
    EXPECT_EQ(out.result->ranges_fetched, c.ranges);
    EXPECT_EQ(out.result->verified_kind, std::optional(ChecksumKind::CRC32));
    EXPECT_EQ(out.bytes_done, c.size);
  }
}

// moto answers a multipart object's checksum with no part count and no type, as `aws s3 cp`
// leaves such objects; only the ETag's part count says the value is the parts'.
TEST_F(MotoDownloadTest, AMultipartObjectsUntypedChecksumIsNotTakenForTheWholeObjects) {
  const std::string key = "moto/multipart";
  // 5 MiB is S3's minimum for a part that is not the last; the second part may therefore be 1000
  // bytes.
  const std::string first = pattern(5 << 20, 34);
  const std::string second = pattern(1000, 35);
  aws::s3::CreateMultipartUploadRequest create;
  create.bucket = "moto-dl";
  create.key = key;
  create.checksum_algorithm = "CRC32";
  auto created = run(aws::s3::create_multipart_upload(*client_, create));
  ASSERT_TRUE(created.has_value());
  aws::s3::CompleteMultipartUploadRequest complete;
  complete.bucket = "moto-dl";
  complete.key = key;
  complete.upload_id = created->upload_id;
  for (int n = 1; n <= 2; ++n) {
    aws::s3::UploadPartRequest part;
    part.bucket = "moto-dl";
    part.key = key;
    part.upload_id = created->upload_id;
    part.part_number = n;
    part.body = n == 1 ? first : second;
    part.checksum_algorithm = "CRC32";
    auto sent = run(aws::s3::upload_part(*client_, std::move(part)));
    ASSERT_TRUE(sent.has_value());
    // Completion lists the parts in ascending order with the ETag and checksums their uploads
    // returned.
    complete.parts.push_back({n, sent->etag, sent->checksums});
  }
  ASSERT_TRUE(run(aws::s3::complete_multipart_upload(*client_, complete)).has_value());

  aws::s3::HeadObjectRequest head{"moto-dl", key};
  head.checksum_mode = true;
  auto info = run(aws::s3::head_object(*client_, head));
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(info->checksums.crc32.has_value()) << "moto kept no CRC32";
  // S3 marks a checksum built from parts with a "-N" suffix. Here it is absent, and so is the
  // type, so the value by itself could pass for the whole object's.
  EXPECT_EQ(info->checksums.crc32->find('-'), std::string::npos);
  EXPECT_FALSE(info->checksums.type.has_value());
  EXPECT_TRUE(info->etag.ends_with("-2\"")) << info->etag;
  ObjectFacts facts{info->etag, preferred_full_object_checksum(info->checksums, info->etag)};
  EXPECT_EQ(facts.checksum, std::nullopt);

  auto job = job_for(key, first.size() + second.size(), folder_ / "multipart.bin", facts, kMotoRange);
  job.bucket = "moto-dl";
  auto out = run_job(job);
  ASSERT_TRUE(out.result) << error_text(out.result);
  // With no usable checksum the download still succeeds but reports no verification, so the test
  // compares the bytes itself.
  EXPECT_EQ(out.result->verified_kind, std::nullopt);
  EXPECT_EQ(read_file(job.destination), first + second);
}

TEST_F(MotoDownloadTest, AnObjectReplacedSinceItWasListedIsRefused) {
  const std::string body = pattern(3 * kMotoRange, 32);
  const auto facts = put_moto("moto/replaced", body);
  // The new body has the same length, so the size cannot reveal the change. The job keeps the
  // facts of the first upload.
  put_moto("moto/replaced", pattern(3 * kMotoRange, 33));
  auto job = job_for("moto/replaced", body.size(), folder_ / "replaced.bin", facts, kMotoRange);
  job.bucket = "moto-dl";
  auto out = run_job(job);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().kind(), CoreErrorKind::Conflict) << error_text(out.result);
  EXPECT_FALSE(fs::exists(job.destination));
}

}  // namespace
}  // namespace qv::transfer::dltest
