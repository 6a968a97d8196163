// Multipart uploads against the S3 fake: parts and their checksums, resuming through the
// service's list, completion read-backs, aborts, pause and cancel, and faults on the way.
#include <algorithm>
#include <set>

#include "fake_peer.h"
#include "platform/aws/s3/s3_multipart.h"
#include "upload_test_support.h"

namespace qv::transfer::upload_test {
namespace {

using nlohmann::json;

// Runs whole uploads through the engine against one S3 fake shared by the suite, then judges each
// run by three things: its result, the fake's request log and open uploads, and the text logged to
// stderr. Most tests write a patterned source file, build a job with 4096-byte parts, plant faults
// by operation and attempt number, and call upload. Resume tests first open an upload through the
// raw client and record it in the journal, so the engine finds progress it did not make itself.
// Tests that loop over cases reset the fake before each one, because the request counts and fault
// rules belong to a single run.
constexpr const char* kMultipartConfig =
    R"({"region": "us-east-1", "min_part_size": 1024,
        "keys": [{"access_key": "AKIDUPMULTI", "secret_key": "multi-secret", "account": "111122223333"}],
        "buckets": [{"name": "up"}]})";

// Above the fake's min_part_size of 1024, and small enough that a ten-part object is only 40 KiB.
// Part n starts at byte (n - 1) * 4096, which start_elsewhere relies on when it cuts its slices.
constexpr std::uint64_t kMpPart = 4096;

// Every request from the third on.
const std::vector<int> kMpLaterAttempts = [] {
  // Attempts count requests of the faulted operation, not part numbers, so retries use them up
  // too. The list runs to 79 to leave room for the retries of a run of a few parts.
  std::vector<int> v;
  for (int i = 3; i < 80; ++i) v.push_back(i);
  return v;
}();

// Every request after the third.
const std::vector<int> kMpHeldAfterRefusal = [] {
  // Starts one later than the list above because attempt 3 is the refused request itself, which
  // has its own rule in the fatal-failure test.
  std::vector<int> v;
  for (int i = 4; i < 80; ++i) v.push_back(i);
  return v;
}();

// Owns the one fake that the whole suite shares and points a client at it for each test. A reset
// of the fake between cases leaves open multipart uploads in place, which the resume tests need,
// so cases that leave uploads behind abort them by hand.
class MultipartUploadTest : public UploadPeerTest {
 protected:
  static void SetUpTestSuite() { fake_ = new browse::test::FakeS3(kMultipartConfig); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    // The tests count the bucket's open uploads: none may be left from the test before.
    fake_->restore();
    // The key pair has to match the one in kMultipartConfig.
    init_peer(fake_->url(), aws::Credentials("AKIDUPMULTI", "multi-secret"));
  }

  // The part numbers of the logged UploadPart requests, in order.
  std::vector<int> sent_parts() {
    // A part sent twice appears twice here, so callers compare the size of the list with that of a
    // set to find repeats, or build a set when only the choice of parts matters.
    std::vector<int> out;
    for (auto& r : fake_->requests("UploadPart")) {
      const std::string q = r.value("query", "");
      const auto at = q.find("partNumber=");
      // The offset 11 is the length of "partNumber=", and stoi stops at the first character that
      // is not a digit, so "partNumber=12&uploadId=x" gives 12.
      if (at != std::string::npos) out.push_back(std::stoi(q.substr(at + 11)));
    }
    return out;
  }
  // The result is a JSON object whose member names are the upload ids, each member holding the
  // object key. That is why the cleanup loops pass it.key() as the upload id.
  json open_uploads() { return fake_->control("GET", "s3/state")["buckets"]["up"]["uploads"]; }
  // Uploads still open for `key`: the fake keeps those other tests left behind.
  std::size_t open_uploads_of(const std::string& key) {
    std::size_t n = 0;
    const json all = open_uploads();
    // Several uploads can be open for the same key, so this counts entries instead of stopping at
    // the first match.
    for (auto it = all.begin(); it != all.end(); ++it) n += it.value().value("key", "") == key ? 1 : 0;
    return n;
  }

  // Starts an upload from outside the engine with parts `numbers` of `bytes` already sent, and
  // records it in `journal` as a crashed run would have left it.
  std::string start_elsewhere(const UploadJob& job, const std::string& bytes, const std::vector<std::uint32_t>& numbers,
                              TransferJournal& journal, std::uint64_t part_bytes = kMpPart) {
    // The checksum algorithm and type are the ones the engine itself asks for when it creates an
    // upload, so a resumed run can complete this one with a whole-object CRC32.
    aws::s3::CreateMultipartUploadRequest create;
    create.bucket = job.bucket;
    create.key = job.key;
    create.checksum_algorithm = "CRC32";
    create.checksum_type = "FULL_OBJECT";
    auto made = run(aws::s3::create_multipart_upload(*client_.client, std::move(create)));
    EXPECT_TRUE(made.has_value());
    if (!made) return "";
    // The upload id goes into the journal before any part line, since the part lines mean nothing
    // without the upload they belong to.
    EXPECT_TRUE(run(journal_record_upload_id(journal, made->upload_id)).has_value());
    for (auto n : numbers) {
      aws::s3::UploadPartRequest part;
      part.bucket = job.bucket;
      part.key = job.key;
      part.upload_id = made->upload_id;
      part.part_number = static_cast<int>(n);
      // The slice starts at the planned offset whatever part_bytes is, so passing 4095 for part 2
      // sends bytes 4096 to 8190, one short of the plan. Callers name only parts that are full in
      // the plan, because the journal line records part_bytes and not the length of a slice cut
      // off by the end of the file.
      part.body = bytes.substr((n - 1) * kMpPart, part_bytes);
      part.checksum_algorithm = "CRC32";
      auto sent = run(aws::s3::upload_part(*client_.client, std::move(part)));
      EXPECT_TRUE(sent.has_value());
      if (sent) {
        EXPECT_TRUE(run(append_journal_part(journal, JournalPart{n, part_bytes, sent->etag, sent->checksums.crc32}))
                        .has_value());
      }
    }
    // Clears the requests made here, so that the counts a test checks afterwards cover the
    // engine's run alone.
    fake_->control("DELETE", "log");
    return made->upload_id;
  }

  static browse::test::FakeS3* fake_;
};
browse::test::FakeS3* MultipartUploadTest::fake_ = nullptr;

// One size and concurrency setting with the number of parts it must give. The name also becomes
// part of the object key.
struct MpCase {
  const char* name;
  std::size_t size;
  std::uint64_t in_flight;
  std::uint32_t parts;
};

// Follows a plain upload from the create to the journal on disk. With 4096-byte parts, 4097 bytes
// make one full part and one of a single byte, and 10 * 4096 - 7 bytes make nine full parts and
// one of 4089.
TEST_F(MultipartUploadTest, LargerThanThePartSizeGoesInPartsAndCompletesWithTheWholeObjectChecksum) {
  const MpCase cases[] = {
      {"one byte over", kMpPart + 1, 4, 2},
      {"ten parts four at a time", 10 * kMpPart - 7, 4, 10},
      {"none in flight counts as one", 3 * kMpPart, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    const std::string bytes = pattern_bytes(c.size, 21);
    auto path = write_source("mp.bin", bytes);
    auto job = job_for(path, std::string("mp/") + c.name, kMpPart);
    // Zero must behave like one. Taken literally it would let no part start, and the upload could
    // not end.
    job.parts_in_flight = c.in_flight;
    auto journal = open_journal(job);
    auto out = upload(job, journal);
    ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
    EXPECT_EQ(out.result->parts_sent, c.parts);
    EXPECT_EQ(out.result->part_count, c.parts);
    EXPECT_EQ(out.bytes_done, c.size);
    EXPECT_EQ(object_bytes(job.key), bytes);

    auto info = head(job.key);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(out.result->etag, info->etag);
    EXPECT_EQ(info->checksums.type, "FULL_OBJECT");
    // The checksum is computed from the local file, so this compares the stored object with the
    // source independently of what the engine reported.
    EXPECT_EQ(info->checksums.crc32, local_checksum(path, ChecksumKind::CRC32));

    auto sent = sent_parts();
    // The multiset counts every UploadPart request and the set counts distinct part numbers. Both
    // have to equal the planned count, so neither a missing part nor a repeated one can pass.
    EXPECT_EQ(std::multiset<int>(sent.begin(), sent.end()).size(), c.parts);
    EXPECT_EQ(std::set<int>(sent.begin(), sent.end()).size(), c.parts) << "a part was sent twice";
    auto creates = fake_->requests("CreateMultipartUpload");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0]["headers"].value("x-amz-checksum-algorithm", ""), "CRC32");
    EXPECT_EQ(creates[0]["headers"].value("x-amz-checksum-type", ""), "FULL_OBJECT");
    auto completes = fake_->requests("CompleteMultipartUpload");
    ASSERT_EQ(completes.size(), 1u);
    // The condition makes the completion fail when the key already holds an object, instead of
    // replacing it.
    EXPECT_EQ(completes[0]["headers"].value("if-none-match", ""), "*");

    // The journal names the upload and holds one line per part.
    EXPECT_TRUE(journal.header.upload_id.has_value());
    EXPECT_EQ(journal.parts.size(), c.parts);
    // Reads the file again from disk, because the in-memory journal could be right while the saved
    // one, which a retry after a crash depends on, is not.
    auto saved = read_transfer_journal_file(journal.path());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->header.upload_id, journal.header.upload_id);
    EXPECT_EQ(saved->parts.size(), c.parts);
  }
}

// Every part is held 0.4 s at the fake, so of any five parts started one after the other the
// first must have ended before the fifth began.
TEST_F(MultipartUploadTest, AtMostFourPartsAreOutstandingAndTheFifthWaitsForOneToEnd) {
  constexpr double kHeldSeconds = 0.4;
  std::vector<int> all_parts;
  for (int i = 1; i <= 10; ++i) all_parts.push_back(i);
  // Lists attempts 1 to 10 so that each of the ten parts is held. A part that ended at once would
  // free its slot early and break the timing argument.
  fake_->fault({{"operation", "UploadPart"}, {"attempt", all_parts}, {"action", "stall"}, {"seconds", kHeldSeconds}});
  const std::string bytes = pattern_bytes(10 * kMpPart, 23);
  auto job = job_for(write_source("held.bin", bytes), "held/parts", kMpPart);
  job.parts_in_flight = 4;
  auto out = upload(job);
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
  EXPECT_EQ(object_bytes(job.key), bytes);
  std::vector<double> starts;
  for (const auto& r : fake_->requests("UploadPart")) starts.push_back(r.value("time", 0.0));
  ASSERT_EQ(starts.size(), 10u);
  // The windows below compare neighbours in time, so the start times must be in ascending order
  // whatever order the log gives them in.
  std::sort(starts.begin(), starts.end());
  // Checks six windows, from parts 0 and 4 to parts 5 and 9. If the first start is at 0.00 s, the
  // fifth may not come before 0.39 s: the 0.4 s hold less 0.01 s of tolerance for the clock.
  for (std::size_t i = 0; i + 4 < starts.size(); ++i) {
    EXPECT_GE(starts[i + 4] - starts[i], kHeldSeconds - 0.01) << "five parts outstanding from part start " << i;
  }
  // Four do run together: the first four all start before any of them could have ended.
  EXPECT_LT(starts[3] - starts[0], kHeldSeconds);
}

// The file is 20380 bytes, so part 5 has only 3996. Parts 1 and 3 are already at the service,
// which leaves 2, 4 and 5 to send. The byte counter must still reach the full size, so parts found
// at the service count as done.
TEST_F(MultipartUploadTest, AResumedUploadSendsOnlyThePartsTheServiceLacks) {
  const std::string bytes = pattern_bytes(5 * kMpPart - 100, 31);
  auto path = write_source("resume.bin", bytes);
  auto job = job_for(path, "resume/holes", kMpPart);
  auto journal = open_journal(job);
  const std::string id = start_elsewhere(job, bytes, {1, 3}, journal);
  ASSERT_FALSE(id.empty());
  ::testing::internal::CaptureStderr();
  auto out = upload(job, journal);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
  EXPECT_EQ(out.result->parts_sent, 3u);
  EXPECT_EQ(out.result->part_count, 5u);
  EXPECT_EQ(out.bytes_done, bytes.size());
  auto sent = sent_parts();
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), (std::set<int>{2, 4, 5}));
  // A create here would mean the saved upload was dropped and its two parts wasted, even if the
  // final object came out right.
  EXPECT_TRUE(fake_->requests("CreateMultipartUpload").empty());
  EXPECT_EQ(object_bytes(job.key), bytes);
  EXPECT_NE(err.find("resuming a multipart upload"), std::string::npos) << err;
  EXPECT_NE(err.find("parts=2"), std::string::npos) << err;
}

// Parts 1 and 3 are sent before the run, so the engine learns of them from ListParts, while 2 and
// 4 get their ETags from their own UploadPart answers. A fault on the list can therefore touch
// only 1 and 3.
struct MpCompletionCase {
  std::string label;
  json list_fault;                    // applied to the resume's ListParts; null for none
  std::set<int> named_by_etag;        // the parts the completion names by ETag
};

// Each completed part carries its checksum and the ETag the service gave for it, and no ETag
// element at all where the service gave none: an empty one names no part there is.
TEST_F(MultipartUploadTest, TheCompletionNamesEachPartByWhatTheServiceReported) {
  const MpCompletionCase cases[] = {
      {"listed with ETags", nullptr, {1, 2, 3, 4}},
      {"listed without ETags", {{"operation", "ListParts"}, {"action", "omit_elements"}, {"elements", {"ETag"}}},
       {2, 4}},
  };
  int n = 0;
  for (const MpCompletionCase& c : cases) {
    SCOPED_TRACE(c.label);
    fake_->reset();
    // The counter n changes the pattern, the file name and the key, so no case can pass on an
    // object another case left behind.
    const std::string bytes = pattern_bytes(4 * kMpPart - 7, 50 + n);
    auto job = job_for(write_source("named" + std::to_string(n) + ".bin", bytes), "complete/named-" + std::to_string(n),
                       kMpPart);
    ++n;
    auto journal = open_journal(job);
    ASSERT_FALSE(start_elsewhere(job, bytes, {1, 3}, journal).empty());
    if (!c.list_fault.is_null()) fake_->fault(c.list_fault);
    auto out = upload(job, journal);
    ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
    EXPECT_EQ(out.result->parts_sent, 2u);
    EXPECT_EQ(object_bytes(job.key), bytes);

    auto completes = fake_->requests("CompleteMultipartUpload");
    ASSERT_EQ(completes.size(), 1u);
    const std::string body = completes[0].value("body_text", "");
    std::set<int> numbers;
    std::set<int> with_etag;
    // The closing bracket in "<Part>" keeps the search from matching "<PartNumber>". Searching
    // again from at + 1 moves on to the next part.
    for (std::size_t at = body.find("<Part>"); at != std::string::npos; at = body.find("<Part>", at + 1)) {
      const std::string part = body.substr(at, body.find("</Part>", at) - at);
      const auto num_at = part.find("<PartNumber>");
      ASSERT_NE(num_at, std::string::npos) << body;
      // "<PartNumber>" is 12 characters long, and stoi stops at the closing tag.
      const int number = std::stoi(part.substr(num_at + 12));
      numbers.insert(number);
      if (part.find("<ETag>") != std::string::npos) with_etag.insert(number);
      EXPECT_NE(part.find("<ChecksumCRC32>"), std::string::npos) << part;
      // An empty element also contains "<ETag>" and would be counted in with_etag, so it needs a
      // check of its own.
      EXPECT_EQ(part.find("<ETag></ETag>"), std::string::npos) << part;
    }
    EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4})) << body;
    EXPECT_EQ(with_etag, c.named_by_etag) << body;
  }
}

// Part 2 is saved and listed with 4095 bytes where the plan wants 4096. Keeping it would leave a
// one-byte hole before part 3, so all three parts are sent and the new part 2 takes the place of
// the short one.
TEST_F(MultipartUploadTest, ASavedPartOfAnotherSizeThanThePlanIsSentAgain) {
  const std::string bytes = pattern_bytes(3 * kMpPart, 33);
  auto job = job_for(write_source("short.bin", bytes), "resume/short-part", kMpPart);
  auto journal = open_journal(job);
  ASSERT_FALSE(start_elsewhere(job, bytes, {2}, journal, kMpPart - 1).empty());
  ::testing::internal::CaptureStderr();
  auto out = upload(job, journal);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
  EXPECT_NE(err.find("re-sending a part whose size does not match the plan"), std::string::npos) << err;
  EXPECT_NE(err.find("size=4095 expected=4096"), std::string::npos) << err;
  EXPECT_EQ(out.result->parts_sent, 3u);
  auto sent = sent_parts();
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), (std::set<int>{1, 2, 3}));
  EXPECT_EQ(object_bytes(job.key), bytes);
}

// The first run ends in a network failure, which a later run may get past, so the upload and the
// journal must both survive it. Contrast the fatal failures further down, which abort the upload.
TEST_F(MultipartUploadTest, APartThatGivesUpOnNetworkKeepsTheUploadOpenAndTheNextRunFinishesIt) {
  const std::string bytes = pattern_bytes(6 * kMpPart, 41);
  auto path = write_source("keep.bin", bytes);
  auto job = job_for(path, "resume/after-failure", kMpPart);
  // With one part at a time, attempts 1 and 2 are parts 1 and 2, and every request from part 3 on
  // is reset. That fixes the journal at exactly two parts; with more in flight the count would
  // depend on timing.
  job.parts_in_flight = 1;
  fake_->fault({{"operation", "UploadPart"}, {"attempt", kMpLaterAttempts}, {"action", "reset"}});
  {
    // The block ends this journal's life before the same journal is opened again below, so the
    // second run sees only what reached the disk.
    auto journal = open_journal(job);
    ::testing::internal::CaptureStderr();
    auto out = upload(job, journal);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error().kind(), CoreErrorKind::Network);
    EXPECT_NE(err.find("keeping the multipart upload open for a retry"), std::string::npos) << err;
    EXPECT_TRUE(fake_->requests("AbortMultipartUpload").empty());
    EXPECT_EQ(open_uploads_of(job.key), 1u);
    EXPECT_EQ(journal.parts.size(), 2u);
    EXPECT_LE(out.bytes_done, bytes.size());
  }
  // Removes the fault and the logged requests but keeps the open upload and its two parts, which
  // the second run continues from.
  fake_->reset();
  // The next run reopens the journal from disk, as the queue's retry does.
  auto journal = open_journal(job);
  EXPECT_EQ(journal.parts.size(), 2u);
  ProgressState progress;
  auto out = upload(job, journal);
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
  EXPECT_EQ(out.result->parts_sent, 4u);
  EXPECT_EQ(out.bytes_done, bytes.size());
  auto sent = sent_parts();
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), (std::set<int>{3, 4, 5, 6}));
  EXPECT_EQ(object_bytes(job.key), bytes);
}

// One answer to the ListParts request that opens a resume, with the outcome it must lead to.
struct GoneCase {
  const char* name;
  json list_fault;            // the ListParts answer during the resume
  bool cancel_while_waiting;  // the transfer is cancelled at the first retry wait
  CoreErrorKind kind;         // of the result; NoSuchKey: a new upload was started and finished
};

// Only NoSuchUpload proves that the saved parts are lost. After a refusal or a cancel they may
// still be there, so the journal must keep the old id and the upload must stay open for a later
// run.
TEST_F(MultipartUploadTest, OnlyAnUploadTheServiceNoLongerKnowsIsReplacedOnResume) {
  const GoneCase cases[] = {
      {"gone", {{"status", 404}, {"code", "NoSuchUpload"}}, false, CoreErrorKind::NoSuchKey},
      {"refused", {{"status", 403}, {"code", "AccessDenied"}}, false, CoreErrorKind::AccessDenied},
      {"cancelled while throttled", {{"status", 503}, {"code", "SlowDown"}, {"times", 100}}, true,
       CoreErrorKind::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    const std::string bytes = pattern_bytes(3 * kMpPart, 51);
    auto job = job_for(write_source("gone.bin", bytes), std::string("gone/") + c.name, kMpPart);
    auto journal = open_journal(job);
    const std::string old_id = start_elsewhere(job, bytes, {1}, journal);
    json rule = c.list_fault;
    rule["operation"] = "ListParts";
    rule["action"] = "error";
    fake_->fault(rule);
    // Each case starts with a fresh token, so a cancel in one case cannot reach the next.
    control_.cancel_token = async::CancellationToken{};
    // The throttled ListParts makes the client wait before its retry. The test clock calls this
    // hook at that wait, so the cancel arrives at a known point without any real delay.
    clock_.on_sleep = c.cancel_while_waiting ? std::function<void()>([this] { control_.cancel(); }) : nullptr;
    ::testing::internal::CaptureStderr();
    auto out = upload(job, journal);
    const std::string err = ::testing::internal::GetCapturedStderr();
    clock_.on_sleep = nullptr;
    if (c.kind == CoreErrorKind::NoSuchKey) {
      ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
      EXPECT_NE(err.find("the saved multipart upload is gone; starting a new one"), std::string::npos) << err;
      EXPECT_NE(journal.header.upload_id, old_id);
      EXPECT_EQ(fake_->requests("CreateMultipartUpload").size(), 1u);
      // The old id is given up before the new one takes its place.
      auto aborts = fake_->requests("AbortMultipartUpload");
      ASSERT_EQ(aborts.size(), 1u);
      EXPECT_NE(aborts[0].value("query", "").find(old_id), std::string::npos);
      EXPECT_EQ(object_bytes(job.key), bytes);
      EXPECT_EQ(out.bytes_done, bytes.size());
    } else {
      ASSERT_FALSE(out.result.has_value());
      EXPECT_EQ(out.result.error().kind(), c.kind) << core_error_display(out.result.error());
      EXPECT_EQ(journal.header.upload_id, old_id);
      EXPECT_TRUE(fake_->requests("CreateMultipartUpload").empty());
      EXPECT_TRUE(fake_->requests("AbortMultipartUpload").empty());
      // Sending parts without knowing what the service holds would be wasted work at best, so a
      // failed list must stop the run before the first part.
      EXPECT_TRUE(fake_->requests("UploadPart").empty());
      EXPECT_EQ(open_uploads_of(job.key), 1u);
    }
    // The refused and cancelled cases leave their upload open on purpose. It is aborted here, and
    // the outcome is ignored because the checks are already done.
    const json left = open_uploads();
    for (auto it = left.begin(); it != left.end(); ++it) {
      auto abort = run(aws::s3::abort_multipart_upload(
          *client_.client, {"up", it.value().value("key", ""), it.key()}));
      (void)abort;
    }
  }
}

// A fault that must end the upload for good, and the kind of error it must be reported as.
struct FatalCase {
  const char* name;
  json fault;
  bool cancel_at_wait;
  CoreErrorKind kind;
};

// Three ways to end with nothing left behind: a refused part, a cancel during a retry wait, and a
// completion refused with 412. Each must give exactly one abort, no open upload and no object at
// the key.
TEST_F(MultipartUploadTest, AFatalPartFailureOrACancelStopsThePartsAndAbortsTheUpload) {
  const FatalCase cases[] = {
      {"access denied on a part",
       {{"operation", "UploadPart"}, {"attempt", 3}, {"action", "error"}, {"status", 403}, {"code", "AccessDenied"}},
       false, CoreErrorKind::AccessDenied},
      {"cancel while a part waits to retry",
       {{"operation", "UploadPart"}, {"attempt", kMpLaterAttempts}, {"action", "error"}, {"status", 503},
        {"code", "SlowDown"}},
       true, CoreErrorKind::Cancelled},
      {"refused completion while the upload is open",
       {{"operation", "CompleteMultipartUpload"}, {"action", "error"}, {"status", 412}, {"code", "PreconditionFailed"}},
       false, CoreErrorKind::Conflict},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    control_.cancel_token = async::CancellationToken{};
    const std::string bytes = pattern_bytes(8 * kMpPart, 61);
    auto job = job_for(write_source("fatal.bin", bytes), std::string("fatal/") + c.name, kMpPart);
    fake_->fault(c.fault);
    if (c.kind == CoreErrorKind::AccessDenied) {
      // The parts after the refused one are held until the client lets go of them, so none
      // ends before the refusal is seen, however slowly it is handled.
      fake_->fault({{"operation", "UploadPart"}, {"attempt", kMpHeldAfterRefusal}, {"action", "stall"},
                    {"seconds", 5}, {"notice_close", true}});
    }
    clock_.on_sleep = c.cancel_at_wait ? std::function<void()>([this] { control_.cancel(); }) : nullptr;
    ::testing::internal::CaptureStderr();
    auto out = upload(job);
    const std::string err = ::testing::internal::GetCapturedStderr();
    clock_.on_sleep = nullptr;
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error().kind(), c.kind) << core_error_display(out.result.error());
    // ListParts has no fault in this case and shows the upload still open. A completion that had
    // landed would have closed it, so the refusal is taken at its word and the upload is aborted.
    if (c.kind == CoreErrorKind::Conflict) {
      EXPECT_NE(err.find("a retried complete was refused and the upload is still open, so the object is not ours"),
                std::string::npos)
          << err;
    }
    EXPECT_EQ(fake_->requests("AbortMultipartUpload").size(), 1u);
    EXPECT_EQ(open_uploads_of(job.key), 0u);
    EXPECT_EQ(object_bytes(job.key), std::nullopt);
    EXPECT_LE(out.bytes_done, bytes.size());
    if (c.kind == CoreErrorKind::AccessDenied) {
      // The file has eight parts and the third request is refused, so fewer than eight requests
      // show that the engine stopped handing out parts.
      EXPECT_LT(sent_parts().size(), 8u) << "parts went on after the end";
    }
  }
}

// The fake carries out the completion and then drops the connection, so the client cannot tell
// success from failure and tries again. The retry cannot succeed a second time, and only reading
// the object back shows that the first attempt did the work.
TEST_F(MultipartUploadTest, ACompletionWhoseAnswerWasLostIsReadBackAsTheSuccessItWas) {
  const std::string bytes = pattern_bytes(3 * kMpPart + 5, 71);
  auto job = job_for(write_source("lost.bin", bytes), "lost/complete", kMpPart);
  fake_->fault({{"operation", "CompleteMultipartUpload"}, {"action", "apply_then_drop"}});
  ::testing::internal::CaptureStderr();
  auto out = upload(job);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error()) << err;
  EXPECT_NE(err.find("the first attempt at completing this upload had already landed"), std::string::npos) << err;
  EXPECT_EQ(out.result->etag, head(job.key)->etag);
  EXPECT_EQ(object_bytes(job.key), bytes);
  EXPECT_GE(fake_->requests("CompleteMultipartUpload").size(), 2u);
  // An abort would mean the engine had treated a finished upload as a failed one.
  EXPECT_TRUE(fake_->requests("AbortMultipartUpload").empty());
}

// What the read-back finds after a refused completion. The field ours says whether the run must
// then report success, and event is the log text that shows which branch decided it.
struct RefusedCompleteCase {
  const char* name;
  json object;      // put at the key before the run (null: none)
  json list_fault;  // the read-back's ListParts answer
  json head_fault;  // the read-back's HeadObject answer (null: the real one)
  bool ours;
  const char* event;
};

// A refused completion is called ours only when the upload is gone and the key holds an object
// of our size stitched from our number of parts; any doubt leaves the refusal standing.
TEST_F(MultipartUploadTest, ARefusedCompletionIsOursOnlyWhenTheReadBackShowsIt) {
  constexpr std::uint64_t kRcSize = 3 * kMpPart;
  const json gone = {{"status", 404}, {"code", "NoSuchUpload"}};
  // The size is 12288 bytes in three parts. A 100-byte object fails on size, and an object of the
  // right size can still fail on its part count. In the last case the ETag carries no part count,
  // which does not speak against the object, so the matching size is enough.
  const RefusedCompleteCase cases[] = {
      {"another size at the key", {{"body", std::string(100, 'x')}}, gone, nullptr, false,
       "a retried complete was refused and the object at the key is a different size"},
      {"stitched from another part count", {{"generated_size", kRcSize}}, gone, nullptr, false,
       "a refused complete left an object stitched from a different number of parts"},
      {"the upload list refused", {{"body", std::string(kRcSize, 'x')}}, {{"status", 403}, {"code", "AccessDenied"}},
       nullptr, false, "could not tell whether a retried complete had already landed; reporting the refusal"},
      {"the object cannot be read back", nullptr, gone, {{"status", 403}, {"code", "AccessDenied"}}, false,
       "a retried complete was refused and the object cannot be read back; reporting the refusal"},
      {"our size with a single-part ETag", {{"body", std::string(kRcSize, 'x')}}, gone, nullptr, true,
       "the first attempt at completing this upload had already landed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    auto job = job_for(write_source("refused.bin", pattern_bytes(kRcSize, 95)), "refused/" + std::to_string(n++), kMpPart);
    if (!c.object.is_null()) {
      json object = c.object;
      object["bucket"] = "up";
      object["key"] = job.key;
      fake_->control("POST", "s3/objects", object);
    }
    fake_->fault({{"operation", "CompleteMultipartUpload"}, {"action", "error"}, {"status", 412},
                  {"code", "PreconditionFailed"}});
    json list = c.list_fault;
    list["operation"] = "ListParts";
    list["action"] = "error";
    fake_->fault(list);
    if (!c.head_fault.is_null()) {
      json head_rule = c.head_fault;
      head_rule["operation"] = "HeadObject";
      head_rule["action"] = "error";
      fake_->fault(head_rule);
    }
    ::testing::internal::CaptureStderr();
    auto out = upload(job);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.event), std::string::npos) << err;
    // A 412 is a final answer and not a passing fault, so the completion must not be sent again.
    EXPECT_EQ(fake_->requests("CompleteMultipartUpload").size(), 1u);
    if (c.ours) {
      ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
      EXPECT_EQ(out.result->etag, head(job.key)->etag);
      EXPECT_TRUE(fake_->requests("AbortMultipartUpload").empty());
    } else {
      ASSERT_FALSE(out.result.has_value());
      EXPECT_EQ(out.result.error().kind(), CoreErrorKind::Conflict) << core_error_display(out.result.error());
      // This is the text the user sees. It must be the same for all four doubtful cases, whose
      // differences show only in the log.
      EXPECT_EQ(out.result.error().message(), "The object changed on the server during the operation.");
      EXPECT_EQ(fake_->requests("AbortMultipartUpload").size(), 1u);
    }
    // The fake's upload outlived the answers faked above; later tests count open uploads.
    const json left = open_uploads();
    for (auto it = left.begin(); it != left.end(); ++it) {
      auto abort = run(aws::s3::abort_multipart_upload(*client_.client, {"up", it.value().value("key", ""), it.key()}));
      (void)abort;
    }
  }
}

// Each rule hits a few requests with a fault that a retry can cure. The file is 24577 bytes, six
// full parts and one of a single byte. Where a part is applied and its answer dropped, the same
// part is sent again and must not be counted twice.
TEST_F(MultipartUploadTest, FaultsOnPartsAreSurvivedAndProgressNeverPassesTheTotal) {
  const json faults[] = {
      {{"operation", "UploadPart"}, {"attempt", std::vector<int>{2, 5}}, {"action", "error"}, {"status", 503},
       {"code", "SlowDown"}, {"headers", {{"Retry-After", "1"}}}},
      {{"operation", "UploadPart"}, {"attempt", std::vector<int>{1, 4}}, {"action", "reset"}},
      {{"operation", "UploadPart"}, {"attempt", std::vector<int>{2, 3, 6}}, {"action", "apply_then_drop"}},
      {{"operation", "CreateMultipartUpload"}, {"action", "apply_then_drop"}},
  };
  int n = 0;
  for (const auto& rule : faults) {
    SCOPED_TRACE(rule.dump());
    fake_->reset();
    fake_->fault(rule);
    const std::string bytes = pattern_bytes(6 * kMpPart + 1, 81 + n);
    auto job = job_for(write_source("flaky.bin", bytes), "flaky/" + std::to_string(n++), kMpPart);
    auto journal = open_journal(job);
    // A counter that a previous run of the same transfer left raised must not go past the total.
    auto out = upload(job, journal, bytes.size() / 2);
    ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error());
    EXPECT_EQ(out.bytes_done, bytes.size());
    EXPECT_EQ(object_bytes(job.key), bytes);
    auto faults_now = fake_->control("GET", "faults");
    // The reset leaves this case's rule as the only one, hence index 0. Without this check, a rule
    // that matched no request would let the case pass as a plain upload.
    EXPECT_GT(faults_now["rules"][0].value("fired", 0), 0) << "the fault did not fire";
  }
}

TEST_F(MultipartUploadTest, AJournalOfAnotherPartSizeIsRefusedWithoutARequest) {
  auto job = job_for(write_source("size.bin", pattern_bytes(3 * kMpPart, 91)), "plan/mismatch", kMpPart);
  auto journal = open_journal(job);
  // The journal now says 8192 while the job plans 4096. Part 2 would then mean different bytes to
  // each of them, so saved parts could not be matched to the plan.
  journal.header.part_size = kMpPart * 2;
  auto out = upload(job, journal);
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error(), CoreError::internal("The upload plan does not match the saved progress."));
  // Looks at the whole log and not only at multipart operations, so the check has to come before
  // any contact with the service.
  EXPECT_TRUE(fake_->control("GET", "log")["requests"].empty());
}

// The job is built while the original file is in place, and the path is then swapped for a link to
// another file. Both are 12288 bytes, so a comparison of sizes alone would miss the change.
TEST_F(MultipartUploadTest, ASourceChangedBeforeThePartsAreReadAbortsTheUpload) {
  auto path = write_source("changing.bin", pattern_bytes(3 * kMpPart, 92));
  auto job = job_for(path, "changing/file", kMpPart);
  std::filesystem::remove(path);
  std::filesystem::create_symlink(write_source("elsewhere.bin", pattern_bytes(3 * kMpPart, 93)), path);
  auto out = upload(job);
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error(), CoreError::conflict(path.string(),
                                                    "The file changed while it was being uploaded, so the upload was "
                                                    "abandoned. Start it again to upload the current version."));
  EXPECT_TRUE(fake_->requests("UploadPart").empty());
  // The single abort shows that the upload had already been created when the change was noticed,
  // so the engine had something to clean up.
  EXPECT_EQ(fake_->requests("AbortMultipartUpload").size(), 1u);
  EXPECT_EQ(open_uploads_of(job.key), 0u);
  EXPECT_EQ(object_bytes(job.key), std::nullopt);
}

}  // namespace
}  // namespace qv::transfer::upload_test
