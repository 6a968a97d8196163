// One CopyObject inside S3: its conditions, its verification and the source rechecks.
#include "copy_test_support.h"
#include "core/copy/copy_verify.h"

namespace qv::transfer::copy_test {
namespace {

using nlohmann::json;

// Runs copies inside one S3 fake that are small enough for a single CopyObject, then reads the
// logged request headers and the CopyFailure or verification that came back. The usual path is to
// seed a source, let job_for record its etag and size, add a checksum by hand, and run the copy.
// Failures are provoked by changing either the stored objects or the job between planning and
// running. The tests also tell failures of the copy itself from those found when checking the
// result.
class SingleCopyTest : public CopyPeerTest {};

// Ends both verification messages: by then the object has been written, and the engine does not
// delete it.
const std::string kSingleLeftInPlace =
    " What was written to the destination was left in place; check it before using it.";

// The destination condition follows from two inputs. Without overwrite the key must be free
// (if-none-match *); with overwrite and a known etag that exact object is replaced (if-match);
// with overwrite but no known etag neither header is sent.
TEST_F(SingleCopyTest, OneConditionalCopyObjectVerifiedByTheSourceChecksum) {
  struct Case {
    const char* name;
    bool overwrite;
    bool known_destination;
    std::optional<std::string> if_none_match;
    bool if_match;
  };
  const Case cases[] = {
      {"new-destination", false, false, "*", false},
      {"overwrite-known", true, true, std::nullopt, true},
      {"overwrite-unknown", true, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    const std::string body = "copy me, " + std::string(c.name);
    // The space and the plus sign are there to test the encoding of the copy source header: they
    // become %20 and %2B while the slash stays as it is.
    const std::string source = std::string(c.name) + "/b c+d.txt";
    const std::string destination = std::string("copy/") + c.name;
    const std::string source_etag = seed("src", source, body);
    std::optional<std::string> old_etag;
    if (c.overwrite) old_etag = seed("dst", destination, "the old object");
    auto job = job_for(source, destination);
    job.head.checksum = std::pair{*head("src", source)->checksums.crc32, ChecksumKind::CRC32};
    job.overwrite = c.overwrite;
    // Without this the engine is told to overwrite but not what it is replacing.
    if (c.known_destination) job.replace_etag = old_etag;

    auto out = copy(job);
    ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error().error);
    EXPECT_EQ(*out.result, verification_of(ChecksumKind::CRC32));
    EXPECT_EQ(out.bytes_done, body.size());
    EXPECT_EQ(object_bytes("dst", destination), body);

    auto copies = fake_->requests("CopyObject");
    ASSERT_EQ(copies.size(), 1u);
    const json& h = copies[0]["headers"];
    EXPECT_EQ(h.value("x-amz-copy-source", ""), "src/" + std::string(c.name) + "/b%20c%2Bd.txt");
    // Pins the copy to the version that was planned.
    EXPECT_EQ(h.value("x-amz-copy-source-if-match", ""), source_etag);
    EXPECT_EQ(h.value("x-amz-metadata-directive", ""), "COPY");
    // REPLACE together with an empty tag list gives the destination no tags, whereas COPY on the
    // line above keeps the source's metadata.
    EXPECT_EQ(h.value("x-amz-tagging-directive", ""), "REPLACE");
    ASSERT_TRUE(h.contains("x-amz-tagging"));
    // The fallback is a question mark, so an absent header cannot pass for an empty one.
    EXPECT_EQ(h.value("x-amz-tagging", "?"), "");
    // Asks for the kind of checksum the source has, so the two can be compared afterwards.
    EXPECT_EQ(h.value("x-amz-checksum-algorithm", ""), "CRC32");
    EXPECT_EQ(h.contains("if-none-match") ? std::optional<std::string>(h["if-none-match"]) : std::nullopt,
              c.if_none_match);
    EXPECT_EQ(h.contains("if-match"), c.if_match);
    if (c.if_match) {
      EXPECT_EQ(h.value("if-match", ""), *old_etag);
    }
    EXPECT_EQ(fake_->requests("HeadObject").size(), 2u + 1u);  // the test's own two, then the check
  }
}

TEST_F(SingleCopyTest, WithoutAComparableChecksumTheCopyIsVerifiedBySize) {
  // The copy asks for CRC32; a SHA256 source has nothing the destination can match.
  seed("src", "sha", "sha bytes", "SHA256");
  auto job = job_for("sha", "out-sha");
  job.head.checksum = std::pair{*head("src", "sha")->checksums.sha256, ChecksumKind::SHA256};
  auto out = copy(job);
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error().error);
  // No checksum kind in the verification means that the size alone was compared.
  EXPECT_EQ(*out.result, verification_of(std::nullopt));
}

// Each setup runs after the job was planned and so makes the plan wrong in one respect. The first
// two are refused by the conditions on CopyObject and fail at the Copy stage; the last two let the
// object be written and fail at Verify.
TEST_F(SingleCopyTest, RefusalsKeepWhatIsThereAndSayWhy) {
  struct Case {
    const char* name;
    std::function<void(CopyJob&)> setup;
    CoreErrorKind kind;
    std::optional<MoveStage> failed_at;
    std::string target;
    std::string message;  // empty: the mapping's own text
    std::size_t copy_objects;
  };
  const std::string changed =
      "The object being copied changed on the server, so the copy was abandoned. Start it again to copy the "
      "current version.";
  // One CopyObject is expected throughout, so a refusal is not retried. In the size case the
  // planned 19 bytes are raised to 20 while 19 are copied. An empty target or message means that
  // the row leaves it unchecked.
  const Case cases[] = {
      {"destination-appeared",
       [this](CopyJob& job) { seed("dst", job.destination_key, "someone else's"); },
       CoreErrorKind::Conflict, MoveStage::Copy, "", "", 1},
      {"source-changed-since-plan",
       [this](CopyJob& job) { seed("src", job.source_key, "a newer version"); },
       CoreErrorKind::Conflict, MoveStage::Copy, "src/obj-source-changed-since-plan", changed, 1},
      {"destination-size-differs",
       [](CopyJob& job) { job.head.size += 1; },
       CoreErrorKind::Conflict, MoveStage::Verify, "dst/out-destination-size-differs",
       "The copied object is not the same size as the original." + kSingleLeftInPlace, 1},
      {"checksum-differs",
       [](CopyJob& job) { job.head.checksum = std::pair{std::string("AAAAAA=="), ChecksumKind::CRC32}; },
       CoreErrorKind::Conflict, MoveStage::Verify, "dst/out-checksum-differs",
       "The copied object failed its integrity check against the original." + kSingleLeftInPlace, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    const std::string source = std::string("obj-") + c.name, destination = std::string("out-") + c.name;
    seed("src", source, "the planned version");
    auto job = job_for(source, destination);
    job.head.checksum = std::pair{*head("src", source)->checksums.crc32, ChecksumKind::CRC32};
    c.setup(job);
    // Taken after the setup, so it holds the object that someone else put there. Where nothing was
    // put there it is empty and the last check is skipped.
    const auto before = object_bytes("dst", destination);
    auto out = copy(job);
    ASSERT_FALSE(out.result.has_value());
    const CopyFailure& f = out.result.error();
    EXPECT_EQ(f.error.kind(), c.kind) << core_error_display(f.error);
    EXPECT_EQ(f.failed_at, c.failed_at);
    EXPECT_FALSE(f.refusal.has_value());
    EXPECT_FALSE(f.verification.has_value());
    if (!c.target.empty()) {
      ASSERT_NE(f.error.get_if<errors::Conflict>(), nullptr);
      EXPECT_EQ(f.error.get_if<errors::Conflict>()->target, c.target);
    }
    if (!c.message.empty()) {
      EXPECT_EQ(f.error.message(), c.message);
    }
    EXPECT_EQ(fake_->requests("CopyObject").size(), c.copy_objects);
    // The refused copy must not have touched the object that was in its way.
    if (before) {
      EXPECT_EQ(object_bytes("dst", destination), before);
    }
  }
}

// A journal saved for one version of the source must not be continued with another, since its
// record would describe different bytes.
TEST_F(SingleCopyTest, ASavedSourceOtherThanThePlannedOneStopsBeforeAnyRequest) {
  seed("src", "obj", "bytes");
  auto job = job_for("obj", "out-saved");
  auto header = header_for(job);
  // The job keeps the current etag, so header and job now disagree.
  header.etag = "\"an-older-etag\"";
  auto journal = open_journal(header);
  auto out = copy(job, journal);
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().error.kind(), CoreErrorKind::Conflict);
  EXPECT_EQ(out.result.error().error.get_if<errors::Conflict>()->target, "src/obj");
  EXPECT_TRUE(fake_->requests("CopyObject").empty());
  EXPECT_EQ(out.bytes_done, 0u);
}

// A failed copy counts as a changed source only if the source really differs; here it does not, so
// the service's own refusal comes through.
TEST_F(SingleCopyTest, AFailureWhileTheSourceIsUnchangedIsReportedAsIt) {
  seed("src", "obj", "bytes");
  // The rule names CopyObject, so the HEAD sent by job_for still succeeds.
  fake_->fault({{"operation", "CopyObject"}, {"action", "error"}, {"status", 403}, {"code", "AccessDenied"}});
  auto job = job_for("obj", "out-denied");
  auto out = copy(job);
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().error.kind(), CoreErrorKind::AccessDenied);
  // A denied request is final and is not sent again.
  EXPECT_EQ(fake_->requests("CopyObject").size(), 1u);
}

TEST_F(SingleCopyTest, ACancelledTransferSendsNothing) {
  seed("src", "obj", "bytes");
  // Cancelled before the copy starts. Planning still works, because the HEAD in job_for does not
  // consult the control.
  control_.cancel();
  auto out = copy(job_for("obj", "out-cancelled"));
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().error.kind(), CoreErrorKind::Cancelled);
  EXPECT_TRUE(fake_->requests("CopyObject").empty());
}

}  // namespace
}  // namespace qv::transfer::copy_test
