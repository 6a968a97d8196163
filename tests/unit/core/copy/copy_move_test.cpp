// Moves: copy, verify and the conditional delete of the source, the stage saved in the
// journal, resume at the delete, and every way the source is kept.
#include "copy_test_support.h"
#include "core/copy/copy_verify.h"

namespace qv::transfer::copy_test {
namespace {

using nlohmann::json;

// Each test runs a move against the fake and then looks at three things: the result, the objects
// left in both buckets, and the requests the fake logged.
class MoveTest : public CopyPeerTest {
 protected:
  // Seeds a source whose bytes contain its name, so a test can tell whose copy it finds. The
  // stored CRC32 goes into the job's head, which lets the copy be verified by checksum.
  CopyJob move_job(const std::string& name) {
    seed("src", "mv/" + name, "moving bytes of " + name);
    auto job = job_for("mv/" + name, "moved/" + name);
    job.head.checksum = std::pair{*head("src", "mv/" + name)->checksums.crc32, ChecksumKind::CRC32};
    job.move = true;
    return job;
  }
  // Counts the logged requests of one operation for one key, retries included. A copy is logged
  // under its destination key and a delete under its source key. fake_->reset() sets the count
  // back to zero.
  std::size_t move_count(const std::string& op, const std::string& key) {
    std::size_t n = 0;
    for (const auto& r : fake_->requests(op))
      if (r.value("key", "") == key) ++n;
    return n;
  }
};

TEST_F(MoveTest, AVerifiedCopyDeletesItsSourceOnItsETag) {
  auto job = move_job("plain");
  auto journal = open_journal(header_for(job));
  auto out = copy(job, journal);
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error().error);
  EXPECT_EQ(*out.result, verification_of(ChecksumKind::CRC32));
  EXPECT_FALSE(head("src", job.source_key).has_value());
  EXPECT_EQ(object_bytes("dst", job.destination_key), "moving bytes of plain");
  // Takes the deletes of every key, so a stray delete of another object would fail here as well.
  auto deletes = fake_->requests("DeleteObject");
  ASSERT_EQ(deletes.size(), 1u);
  // With If-Match the server deletes the source only while it still has the ETag that was copied.
  // Without it, an object written in the meantime would be lost.
  EXPECT_EQ(deletes[0]["headers"].value("if-match", ""), *job.head.etag);
  // A finished move leaves the journal at its last stage, together with the destination's ETag.
  EXPECT_EQ(journal.header.move_stage, MoveStage::DeleteSource);
  EXPECT_TRUE(journal.header.move_destination_etag.has_value());
}

TEST_F(MoveTest, ASourceThatCannotBeProvenTheCopiedOneIsKept) {
  // With no refusal the error of the failed request is passed on as it is. verified tells whether
  // the failure still reports a verified copy, and copies how many CopyObject requests were sent.
  struct Case {
    const char* name;
    std::function<void(CopyJob&, JournalHeader&)> setup;
    std::optional<MoveRefusal> refusal;
    std::optional<MoveStage> failed_at;
    bool verified;
    std::size_t copies;
  };
  const Case cases[] = {
      {"replaced-before-the-delete",
       [](CopyJob&, JournalHeader&) {
         // 412 is the answer to an If-Match that no longer holds, as if the source had been
         // replaced between the copy and the delete.
         fake_->fault({{"operation", "DeleteObject"}, {"action", "error"}, {"status", 412},
                       {"code", "PreconditionFailed"}});
       },
       MoveRefusal::SourceVersionChanged, MoveStage::DeleteSource, true, 1},
      {"no-etag",
       [](CopyJob& job, JournalHeader& h) {
         // Removed from both the job and the journal header, so neither can supply an ETag for the
         // delete. The copy itself still runs and is verified.
         job.head.etag.reset();
         h.etag.reset();
       },
       MoveRefusal::SourceVersionUnknown, MoveStage::DeleteSource, true, 1},
      {"changed-while-not-running",
       [](CopyJob& job, JournalHeader& h) {
         h.move_stage = MoveStage::DeleteSource;
         // The header was built from the job before this, so only the job shows the newer version.
         // The move then stops before any request to copy, hence 0 copies and no verification.
         job.head.etag = "\"a-newer-version\"";
       },
       MoveRefusal::SourceVersionChangedCopyUnverified, MoveStage::DeleteSource, false, 0},
      {"delete-denied",
       [](CopyJob&, JournalHeader&) {
         fake_->fault({{"operation", "DeleteObject"}, {"action", "error"}, {"status", 403}, {"code", "AccessDenied"}});
       },
       std::nullopt, MoveStage::DeleteSource, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the fault and the log of the case before; otherwise its fault could hit this case and
    // its requests would be counted.
    fake_->reset();
    auto job = move_job(c.name);
    auto header = header_for(job);
    // Has to run before open_journal, which takes the header as the setup leaves it.
    c.setup(job, header);
    auto journal = open_journal(header);
    // Also set on the opened journal, so that the resumed case is sure to start at its delete.
    journal.header.move_stage = header.move_stage;
    auto out = copy(job, journal);
    ASSERT_FALSE(out.result.has_value());
    const CopyFailure& f = out.result.error();
    EXPECT_EQ(f.refusal, c.refusal) << core_error_display(f.error);
    EXPECT_EQ(f.failed_at, c.failed_at);
    EXPECT_EQ(f.verification.has_value(), c.verified);
    // A refusal is a Conflict that names the source as bucket and key, for example
    // "src/mv/no-etag". The denied delete has no refusal and skips this.
    if (c.refusal) {
      EXPECT_EQ(f.error.kind(), CoreErrorKind::Conflict);
      ASSERT_NE(f.error.get_if<errors::Conflict>(), nullptr);
      EXPECT_EQ(f.error.get_if<errors::Conflict>()->target, "src/" + job.source_key);
    }
    EXPECT_TRUE(head("src", job.source_key).has_value()) << "the source must be kept";
    EXPECT_EQ(move_count("CopyObject", job.destination_key), c.copies);
  }
}

// CopyObject and UploadPartCopy may answer 200 with an <Error>: InternalError and SlowDown are
// sent again under the part retry rule; anything else, or a retry that never succeeds, fails the
// move with its source kept.
TEST_F(MoveTest, AnErrorInA200CopyAnswerIsRetriedOnlyWhenS3AsksForIt) {
  // Under these limits 2500 bytes go in 3 parts, so one retried part makes 4 UploadPartCopy
  // requests. The 100 bytes of the other cases go in a single CopyObject.
  constexpr CopyLimits kParts{1000, 1024, 8ull << 20, 8ull << 20};
  struct Case {
    const char* name;
    const char* operation;
    const char* code;
    // How many answers the fault spoils. With 1 the second try succeeds, which makes 2 requests;
    // with 4 every try fails, and the move gives up after the fourth with a Network error.
    int times;
    std::optional<CoreErrorKind> failure;  // none: moved
    std::size_t requests;
  };
  const Case cases[] = {
      {"internal-once", "CopyObject", "InternalError", 1, std::nullopt, 2},
      {"slowdown-once", "CopyObject", "SlowDown", 1, std::nullopt, 2},
      {"internal-always", "CopyObject", "InternalError", 4, CoreErrorKind::Network, 4},
      {"denied", "CopyObject", "AccessDenied", 1, CoreErrorKind::AccessDenied, 1},
      {"invalid", "CopyObject", "InvalidRequest", 1, CoreErrorKind::Internal, 1},
      {"part-internal-once", "UploadPartCopy", "InternalError", 1, std::nullopt, 4},
      {"part-denied", "UploadPartCopy", "AccessDenied", 1, CoreErrorKind::AccessDenied, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    const bool parts = std::string_view(c.operation) == "UploadPartCopy";
    seed("src", std::string("mv200/") + c.name, std::string(parts ? 2500 : 100, 'm'));
    auto job = job_for(std::string("mv200/") + c.name, std::string("moved200/") + c.name);
    job.head.checksum = std::pair{*head("src", job.source_key)->checksums.crc32, ChecksumKind::CRC32};
    job.move = true;
    // One part at a time, so that a denied first part ends the copy before a second is sent. With
    // more in flight the expected count of 1 would not be certain.
    job.parts_in_flight = 1;
    fake_->fault({{"operation", c.operation}, {"action", "error_200"}, {"code", c.code}, {"times", c.times}});
    auto header = header_for(job);
    if (parts) header.part_size = kParts.server_side_part_size;
    auto journal = open_journal(header);
    auto out = copy(job, journal, parts ? kParts : CopyLimits{});
    if (c.failure) {
      ASSERT_FALSE(out.result.has_value());
      EXPECT_EQ(out.result.error().error.kind(), *c.failure) << core_error_display(out.result.error().error);
      // Failing at the copy stage means the delete was never reached, and the destination must not
      // show an object either.
      EXPECT_EQ(out.result.error().failed_at, MoveStage::Copy);
      EXPECT_TRUE(head("src", job.source_key).has_value()) << "the source must be kept";
      EXPECT_FALSE(head("dst", job.destination_key).has_value());
    } else {
      ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error().error);
      EXPECT_FALSE(head("src", job.source_key).has_value());
      EXPECT_EQ(object_bytes("dst", job.destination_key), std::string(parts ? 2500 : 100, 'm'));
    }
    EXPECT_EQ(move_count(c.operation, job.destination_key), c.requests);
  }
}

TEST_F(MoveTest, AMoveResumedAtItsDeleteStageDeletesWithoutCopyingAgain) {
  auto job = move_job("resumed");
  fake_->fault({{"operation", "DeleteObject"}, {"action", "error"}, {"status", 403}, {"code", "AccessDenied"}});
  {
    // The scope ends the first journal before the same job opens its journal again, as a restart
    // would.
    auto journal = open_journal(header_for(job));
    auto first = copy(job, journal);
    ASSERT_FALSE(first.result.has_value());
    EXPECT_EQ(first.result.error().failed_at, MoveStage::DeleteSource);
    EXPECT_EQ(first.result.error().error.kind(), CoreErrorKind::AccessDenied);
  }
  // Lifts the denied delete and empties the log, so the counts below belong to the second run
  // alone.
  fake_->reset();
  auto journal = open_journal(header_for(job));
  // Nothing in this test sets the stage: it must have been saved by the first run before its
  // delete failed.
  ASSERT_EQ(journal.header.move_stage, MoveStage::DeleteSource);
  auto second = copy(job, journal);
  ASSERT_TRUE(second.result.has_value()) << core_error_display(second.result.error().error);
  EXPECT_EQ(move_count("CopyObject", job.destination_key), 0u);
  EXPECT_EQ(move_count("DeleteObject", job.source_key), 1u);
  EXPECT_FALSE(head("src", job.source_key).has_value());
  EXPECT_EQ(object_bytes("dst", job.destination_key), "moving bytes of resumed");
}

TEST_F(MoveTest, AResumedMoveWhoseDestinationIsGoneCopiesAgain) {
  auto job = move_job("dest-gone");
  auto header = header_for(job);
  auto journal = open_journal(header);
  // The journal claims a finished copy, yet nothing was ever written to the destination. Trusting
  // the stage alone would delete the only object there is.
  journal.header.move_stage = MoveStage::DeleteSource;
  journal.header.move_destination_etag = "\"was-there\"";
  auto out = copy(job, journal);
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error().error);
  EXPECT_EQ(move_count("CopyObject", job.destination_key), 1u);
  EXPECT_FALSE(head("src", job.source_key).has_value());
  // The new copy's ETag must replace the stale one in the journal.
  EXPECT_NE(journal.header.move_destination_etag, std::optional<std::string>("\"was-there\""));
}

TEST_F(MoveTest, AMoveWhoseDestinationIsItsOwnSourceThroughAnotherContextDeletesNothing) {
  // Another account context at the same endpoint: the relayed copy rewrites the very object.
  seed("src", "mv/self", "the only copy");
  auto job = job_for("mv/self", "mv/self");
  job.move = true;
  job.destination_client = client_;
  // Only the context id differs, so comparing account contexts would not reveal that source and
  // destination are one object.
  job.destination_client.account_context_id = "acct-copy-other";
  job.destination_bucket = "src";
  job.route = TransferRoute::ViaThisComputer;
  job.overwrite = true;
  // The destination already exists, being the source, so the job must be allowed to overwrite
  // exactly this version.
  job.replace_etag = job.head.etag;
  // The order matters: the resumed round works on the object as the fresh round rewrote it.
  for (bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed at its delete" : "fresh");
    auto journal = open_journal(header_for(job));
    if (resumed) {
      journal.header.move_stage = MoveStage::DeleteSource;
      // The current ETag makes the destination look just as the copy left it, so the move does not
      // copy again for a missing destination and has to notice the shared object at its delete.
      journal.header.move_destination_etag = head("src", "mv/self")->etag;
    }
    auto out = copy(job, journal);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error().failed_at, MoveStage::DeleteSource);
    EXPECT_EQ(out.result.error().error.kind(), CoreErrorKind::Conflict) << core_error_display(out.result.error().error);
    EXPECT_TRUE(out.result.error().verification.has_value());
    EXPECT_EQ(object_bytes("src", "mv/self"), "the only copy");
    // The log is not reset between the rounds, so this covers both of them.
    EXPECT_EQ(move_count("DeleteObject", "mv/self"), 0u);
  }
}

}  // namespace
}  // namespace qv::transfer::copy_test
