// Single-request uploads against the S3 fake: checksums, write conditions, the read-back of a
// refused write, and sources that are no longer the planned file.
#include <sys/stat.h>
#include <unistd.h>

#include "fake_peer.h"
#include "platform/crypto/crypto.h"
#include "upload_test_support.h"

namespace qv::transfer::upload_test {
namespace {

using nlohmann::json;

// The access key and secret must match the credentials SetUp passes to init_peer, and the bucket
// name must match bucket_ in UploadPeerTest, or requests meet a peer that does not know them.
constexpr const char* kSingleConfig =
    R"({"region": "us-east-1", "min_part_size": 1024,
        "keys": [{"access_key": "AKIDUPSINGLE", "secret_key": "single-secret", "account": "111122223333"}],
        "buckets": [{"name": "up"}]})";

// Runs one S3 fake for the whole suite, while the temporary directory, journal store, control and
// clock belong to the fixture object and are new for each test. What a test leaves in the fake is
// therefore cleared by reset(), in SetUp and again at the top of the loops that run several cases.
class SingleUploadTest : public UploadPeerTest {
 protected:
  static void SetUpTestSuite() { fake_ = new browse::test::FakeS3(kSingleConfig); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // peer that is not there.
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    fake_->reset();
    init_peer(fake_->url(), aws::Credentials("AKIDUPSINGLE", "single-secret"));
  }
  // Puts `body` at `key` from outside the engine; answers its ETag.
  std::string seed(const std::string& key, const std::string& body) {
    // The body travels inside JSON, which cannot carry arbitrary bytes such as those of
    // pattern_bytes, hence the base64. An answer without an ETag gives an empty string.
    auto r = fake_->control("POST", "s3/objects",
                            {{"bucket", "up"},
                             {"key", key},
                             {"body_b64", aws::base64(std::span(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                                        body.size()))},
                             {"checksum_algorithm", "CRC32"}});
    return r.value("etag", "");
  }
  static browse::test::FakeS3* fake_;
};
browse::test::FakeS3* SingleUploadTest::fake_ = nullptr;

struct SingleCase {
  const char* name;
  std::size_t size;
  UploadChecksum checksum;
};

// The sizes cover both ends of the single-request range: nothing at all, and exactly the 4096
// bytes that job_for uses as its default part size. Even at that limit the file must go as one
// PutObject with no multipart upload created.
TEST_F(SingleUploadTest, UpToThePartSizeGoesAsOneConditionalPutWithTheChosenChecksum) {
  const SingleCase cases[] = {
      {"empty", 0, UploadChecksum::CRC32},
      {"small-crc32", 1000, UploadChecksum::CRC32},
      {"small-crc64", 1000, UploadChecksum::CRC64NVME},
      {"small-sha256", 1000, UploadChecksum::SHA256},
      {"exactly-part-size", 4096, UploadChecksum::CRC32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the PutObject count below would include the requests of earlier cases.
    fake_->reset();
    const std::string bytes = pattern_bytes(c.size, 7);
    auto path = write_source(std::string(c.name) + ".bin", bytes);
    auto job = job_for(path, std::string("single/") + c.name);
    job.checksum = c.checksum;
    auto out = upload(job);
    ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
    // The one request counts as a part sent, yet part_count stays 0 because no multipart upload
    // took place.
    EXPECT_EQ(out.result->parts_sent, 1u);
    EXPECT_EQ(out.result->part_count, 0u);
    EXPECT_TRUE(out.result->etag.has_value());
    EXPECT_EQ(out.bytes_done, c.size);
    EXPECT_EQ(object_bytes(job.key), bytes);

    auto puts = fake_->requests("PutObject");
    ASSERT_EQ(puts.size(), 1u);
    // If-None-Match with "*" lets the write through only while the key holds nothing, which is
    // what guards an existing object when no overwrite was allowed.
    EXPECT_EQ(puts[0]["headers"].value("if-none-match", ""), "*");
    EXPECT_FALSE(puts[0]["headers"].contains("if-match"));
    EXPECT_FALSE(puts[0]["headers"].contains("content-md5"));
    EXPECT_TRUE(fake_->requests("CreateMultipartUpload").empty());

    const ChecksumKind kind = upload_checksum_kind(c.checksum);
    auto info = head(job.key);
    ASSERT_TRUE(info.has_value());
    // Anything other than the two CRC kinds falls through to SHA-256, so a new checksum kind in
    // the cases needs its own branch here.
    auto stored = kind == ChecksumKind::CRC32       ? info->checksums.crc32
                  : kind == ChecksumKind::CRC64NVME ? info->checksums.crc64nvme
                                                    : info->checksums.sha256;
    // The peer's stored checksum is held against one taken from a separate read of the local file,
    // not against a value reported by the upload.
    EXPECT_EQ(stored, local_checksum(path, kind));
  }
}

// One arrangement of the key before the upload and the outcome it must lead to. seed_same and
// other_size describe alternatives: a row that set both would have the second seed replace the
// first.
struct RefusedCase {
  const char* name;
  bool seed_same;             // the key already holds exactly the file
  std::size_t other_size;     // else: another object of this size (0: none seeded)
  bool allow_overwrite;
  bool stale_etag;            // If-Match with an ETag the key no longer has
  const char* fault;          // an action on the first PutObject, or null
  bool succeeds;
  const char* log_phrase;
};

// A refusal alone does not say who wrote the object: a retry can collide with its own first
// attempt. The rows check that the engine looks at what the key holds and reports success for its
// own bytes, or a conflict for anybody else's.
TEST_F(SingleUploadTest, ARefusedWriteIsReadBackAsSuccessOnlyWhenTheKeyHoldsThisFile) {
  // The 1000-byte foreign object has the size of our file, so size cannot tell them apart and the
  // content has to; the 999-byte one differs by size already. Phrases are matched as substrings,
  // which is why the second row can use just the start of the first row's message.
  const RefusedCase cases[] = {
      {"our earlier write", true, 0, false, false, nullptr, true,
       "the first attempt at this PutObject had already landed; reporting it as the success it was"},
      {"applied then dropped", false, 0, false, false, "apply_then_drop", true,
       "the first attempt at this PutObject had already landed"},
      {"other writer same size", false, 1000, false, false, nullptr, false,
       "a refused PutObject left an object at the key that is not the one we sent"},
      {"other writer other size", false, 999, false, false, nullptr, false,
       "a refused PutObject left an object of a different size at the key"},
      {"changed since confirmed", false, 1000, true, true, nullptr, false,
       "a refused PutObject left an object at the key that is not the one we sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    const std::string bytes = pattern_bytes(1000, 3);
    const std::string key = std::string("refused/") + c.name;
    auto path = write_source("refused.bin", bytes);
    std::string other;
    if (c.seed_same) seed(key, bytes);
    if (c.other_size > 0) {
      // Seed 99 against seed 3 above gives different content even where the sizes are equal.
      other = pattern_bytes(c.other_size, 99);
      seed(key, other);
    }
    // The rule is tied to this key. With apply_then_drop the object is stored but the answer is
    // lost, so the next attempt is refused by the object the first one left.
    if (c.fault) fake_->fault({{"operation", "PutObject"}, {"key", key}, {"action", c.fault}});
    auto job = job_for(path, key);
    job.allow_overwrite = c.allow_overwrite;
    // The double quotes are part of an ETag's value in HTTP, and the same string is compared with
    // the If-Match header further down.
    if (c.stale_etag) job.expected_etag = "\"0123456789abcdef0123456789abcdef\"";
    ::testing::internal::CaptureStderr();
    auto out = upload(job);
    // The capture ends before any assertion: a failing ASSERT returns from the test, and a capture
    // left open would run on into the next one.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.log_phrase), std::string::npos) << err;
    if (c.succeeds) {
      ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
      // The ETag reported after a read-back has to be that of the object now at the key, since the
      // answer to the first attempt may never have arrived.
      EXPECT_EQ(out.result->etag, head(key)->etag);
      EXPECT_EQ(out.bytes_done, bytes.size());
      EXPECT_EQ(object_bytes(key), bytes);
    } else {
      ASSERT_FALSE(out.result.has_value());
      EXPECT_EQ(out.result.error().kind(), CoreErrorKind::Conflict);
      // Bytes of a refused write must not remain in the progress count.
      EXPECT_EQ(out.bytes_done, 0u);
      EXPECT_EQ(object_bytes(key), other) << "the other object was touched";
      // A refusal is not retried.
      EXPECT_EQ(fake_->requests("PutObject").size(), 1u);
    }
    if (c.stale_etag) {
      auto puts = fake_->requests("PutObject");
      ASSERT_FALSE(puts.empty());
      // A known ETag replaces the "key must be empty" condition with "key must still hold this
      // version", so exactly one of the two headers is sent.
      EXPECT_EQ(puts[0]["headers"].value("if-match", ""), *job.expected_etag);
      EXPECT_FALSE(puts[0]["headers"].contains("if-none-match"));
    }
  }
}

TEST_F(SingleUploadTest, AnOverwriteWithoutAKnownEtagSendsNoConditionAndReplaces) {
  // The returned ETag is dropped on purpose: the job has allow_overwrite without expected_etag,
  // the one combination here in which no condition is sent.
  seed("over/plain", "old content");
  const std::string bytes = pattern_bytes(500, 5);
  auto job = job_for(write_source("over.bin", bytes), "over/plain");
  job.allow_overwrite = true;
  auto out = upload(job);
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
  auto puts = fake_->requests("PutObject");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_FALSE(puts[0]["headers"].contains("if-match"));
  EXPECT_FALSE(puts[0]["headers"].contains("if-none-match"));
  EXPECT_EQ(object_bytes("over/plain"), bytes);
}

// Three ways for an attempt to fail: five 503 answers with a Retry-After, three connection resets,
// and one write that is stored but whose answer is lost. The last also passes through the
// read-back of a refused write, as the retry finds the object in place.
TEST_F(SingleUploadTest, TransientFaultsAreSurvivedWithTheRightBytesAndProgressNeverAboveTotal) {
  const json faults[] = {
      {{"operation", "PutObject"}, {"action", "error"}, {"status", 503}, {"code", "SlowDown"},
       {"headers", {{"Retry-After", "1"}}}, {"times", 5}},
      {{"operation", "PutObject"}, {"action", "reset"}, {"times", 3}},
      {{"operation", "PutObject"}, {"action", "apply_then_drop"}, {"times", 1}},
  };
  int n = 0;
  for (const auto& rule : faults) {
    SCOPED_TRACE(rule.dump());
    fake_->reset();
    fake_->fault(rule);
    const std::string bytes = pattern_bytes(3000, 11 + n);
    // n goes up here, after the pattern seed was taken from it, so the cases use seeds 11, 12, 13
    // and keys faults/0 to faults/2.
    auto job = job_for(write_source("faulty.bin", bytes), "faults/" + std::to_string(n++));
    auto out = upload(job);
    ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
    // A total of exactly 3000 shows that bytes of failed attempts were not added on top of those
    // of the successful one.
    EXPECT_EQ(out.bytes_done, bytes.size());
    EXPECT_EQ(object_bytes(job.key), bytes);
    EXPECT_GT(fake_->requests("PutObject").size(), 1u) << "the fault did not fire";
  }
}

TEST_F(SingleUploadTest, ACancelledTransferSendsNothing) {
  auto job = job_for(write_source("cancel.bin", "abc"), "cancel/one");
  // Cancelling before the run means the engine has to notice it before its first request, not
  // merely between attempts.
  control_.cancel();
  auto out = upload(job);
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error(), transfer_cancelled_error());
  EXPECT_TRUE(fake_->requests("PutObject").empty());
}

// What happens to the source between the snapshot and the upload.
enum class Swap { Symlink, LinkToItself, OtherFile, Touched, Shrunk, Fifo, Removed };

// A file that is present but is not the snapshotted one must give Conflict; one that cannot be
// opened because it is gone gives Internal.
struct SwapCase {
  const char* name;
  Swap swap;
  CoreErrorKind kind;
};

// job_for takes the snapshot, the switch then changes what is at the path, and upload has to
// notice the difference. The order matters: a change made before job_for would simply become part
// of the plan.
TEST_F(SingleUploadTest, ASourceThatIsNoLongerThePlannedFileIsNeverSent) {
  const SwapCase cases[] = {
      {"swapped for a link", Swap::Symlink, CoreErrorKind::Conflict},
      // Same inode behind it: only the refusal to follow a final link stops this one.
      {"moved and linked back", Swap::LinkToItself, CoreErrorKind::Conflict},
      {"replaced by another file", Swap::OtherFile, CoreErrorKind::Conflict},
      {"touched", Swap::Touched, CoreErrorKind::Conflict},
      {"shrunk", Swap::Shrunk, CoreErrorKind::Conflict},
      {"replaced by a fifo", Swap::Fifo, CoreErrorKind::Conflict},
      {"removed", Swap::Removed, CoreErrorKind::Internal},
  };
  // What a link swapped in would point at: something the user never chose.
  const std::string secret = pattern_bytes(64, 42);
  // 64 bytes is also the size of the victim, so comparing sizes would not reveal the swap.
  auto secret_path = write_source("credentials", secret);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    auto path = write_source("victim.bin", pattern_bytes(64, 1));
    auto job = job_for(path, std::string("swap/") + c.name);
    switch (c.swap) {
      case Swap::Symlink:
        std::filesystem::remove(path);
        std::filesystem::create_symlink(secret_path, path);
        break;
      case Swap::LinkToItself: {
        auto moved = dir_ / "moved.bin";
        std::filesystem::rename(path, moved);
        std::filesystem::create_symlink(moved, path);
        break;
      }
      case Swap::OtherFile: {
        // The rename puts a different file of the same size at the path, so the size still agrees
        // with the snapshot while the file's identity does not.
        auto other = write_source("other.bin", pattern_bytes(64, 2));
        std::filesystem::rename(other, path);
        break;
      }
      case Swap::Touched: {
        // UTIME_OMIT leaves the access time alone and the second entry moves the modification time
        // to 1234567 seconds after the epoch. Content, size and inode stay as they were, so the
        // time stamp is what has to give the change away.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
      }
      case Swap::Shrunk: std::filesystem::resize_file(path, 10); break;
      case Swap::Fifo:
        std::filesystem::remove(path);
        // Opening a fifo for reading normally blocks until a writer appears, and none does here.
        // An engine that opened it that way would hang this test instead of failing it.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Swap::Removed: std::filesystem::remove(path); break;
    }
    ::testing::internal::CaptureStderr();
    auto out = upload(job);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error().kind(), c.kind) << core_error_display(out.result.error());
    if (c.kind == CoreErrorKind::Internal) {
      // The user-facing error stays general; which read failed is told in the log alone, so both
      // are checked.
      EXPECT_EQ(out.result.error(), CoreError::internal("The file being uploaded could not be read."));
      EXPECT_NE(err.find("could not read an upload part"), std::string::npos) << err;
    }
    EXPECT_TRUE(fake_->requests("PutObject").empty());
    EXPECT_EQ(object_bytes(job.key), std::nullopt);
    // The next case writes to the same path. A symlink left there would send that write into its
    // target, and a fifo without a reader would block it.
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace qv::transfer::upload_test
