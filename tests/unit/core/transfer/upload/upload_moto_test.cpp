// The upload engine against moto, an independent S3 implementation.
#include "upload_test_support.h"

namespace qv::transfer::upload_test {
namespace {

constexpr std::uint64_t kMotoPart = 5ull << 20;  // moto's smallest part

// The bucket and the objects in it outlast a single test, so each test writes under keys of its
// own; a key used by two tests would make the later upload meet an existing object.
class MotoUploadTest : public UploadPeerTest {
 protected:
  void SetUp() override {
    auto& moto = aws::test::MotoPeer::get();
    ASSERT_TRUE(moto.ok()) << "moto did not start";
    init_peer(moto.url(), moto.credentials());
    bucket_ = "moto-up";
    // Bucket set-up is not one of our operations; it goes through the same signed client.
    aws::AwsRequest r;
    r.method = "PUT";
    r.bucket = bucket_;
    // A creation that fails for some other reason is not caught here and shows up at the first
    // upload's assertion.
    auto made = run(client_.client->send(r));
    (void)made;  // already there after the first test
  }
};

TEST_F(MotoUploadTest, SingleAndMultipartUploadsLandWithTheirBytesAndChecksum) {
  struct Case {
    const char* key;
    std::size_t size;
    std::uint32_t part_count;
  };
  // With 5 MiB parts, 2 * 5,242,880 + 1000 = 10,486,760 bytes make two full parts and a last one
  // of 1000, hence 3; an upload sent whole reports 0 parts, not 1.
  const Case cases[] = {{"moto/single", 1000, 0}, {"moto/multipart", 2 * kMotoPart + 1000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string bytes = pattern_bytes(c.size, 5);
    auto path = write_source("moto.bin", bytes);
    auto job = job_for(path, c.key, kMotoPart);
    auto out = upload(job);
    ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
    EXPECT_EQ(out.result->part_count, c.part_count);
    EXPECT_EQ(out.bytes_done, c.size);
    EXPECT_EQ(object_bytes(c.key), bytes);
    auto info = head(c.key);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(out.result->etag, info->etag);
    // S3 may give a multipart object a CRC32 computed over its parts' checksums, which does not
    // equal that of the whole file, so only the single upload is compared.
    if (c.part_count == 0) {
      EXPECT_EQ(info->checksums.crc32, local_checksum(path, ChecksumKind::CRC32));
    }
  }
}

TEST_F(MotoUploadTest, ARefusedWriteOfTheSameFileIsReadBackAsSuccessAndOfAnotherAsConflict) {
  const std::string bytes = pattern_bytes(2000, 8);
  auto path = write_source("again.bin", bytes);
  auto job = job_for(path, "moto/again", kMotoPart);
  ASSERT_TRUE(upload(job).result.has_value());
  auto again = upload(job);
  ASSERT_TRUE(again.result.has_value()) << core_error_display(again.result.error());
  EXPECT_EQ(again.result->etag, head(job.key)->etag);

  // Same length as the first source but another pattern seed, so size alone cannot tell the two
  // apart.
  auto other = job_for(write_source("other.bin", pattern_bytes(2000, 9)), "moto/again", kMotoPart);
  auto refused = upload(other);
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error().kind(), CoreErrorKind::Conflict);
  EXPECT_EQ(object_bytes(job.key), bytes);
}

}  // namespace
}  // namespace qv::transfer::upload_test
