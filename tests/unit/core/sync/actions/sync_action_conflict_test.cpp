// Conflicts of a sync cycle against the S3 fake: how equal content is shown, and where each
// direction keeps the second version.
#include "core/sync/actions/local_content.h"
#include "platform/aws/s3/s3_multipart.h"
#include "tests/unit/core/sync/actions/action_test_support.h"

namespace qv::sync::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using nlohmann::json;

// The form in which a baseline entry stores local_hash.
std::string conflict_sha256(std::string_view bytes) { return aws::base64(aws::sha256(bytes)); }

// Adds two ways to set up a conflict: a file and an object stored in one request, or an object
// sent in parts. Tests alter the returned action or entry before running it.
class SyncConflictTest : public ActionTest {
 protected:
  // A conflict of the file at `path` below the folder and the object at team/<path>.
  SyncAction conflict(const std::string& path, SyncDirection direction, const std::string& local_bytes,
                      const std::string& bucket, const std::string& remote_bytes) {
    // The file has to be written before walked() can describe it, and the object stored before its
    // listed key and ETag can go into the action.
    put_file(path, local_bytes);
    SyncAction action;
    action.kind = SyncActionKind::Conflict;
    action.flag = static_cast<std::uint8_t>(direction);
    action.local = walked(path);
    action.remote = put_object(bucket, "team/" + path, remote_bytes);
    action.key = action.remote->key;
    // The recorded ETag belongs to neither side, and sizes 3 and 4 differ from the contents whose
    // entries are compared in full. A field that the conflict should have updated, or should have
    // left alone, therefore shows up in the comparison.
    action.baseline = recorded_entry("\"recorded\"", &*action.local);
    action.baseline->local_size = 3;
    action.baseline->remote_size = 4;
    return action;
  }
  // An object another client uploaded in parts with a COMPOSITE CRC32: its checksum covers the
  // parts, not the whole object.
  RemoteEntry put_composite_object(const std::string& key, const std::vector<std::string>& parts,
                                   const std::string& bucket = "plain") {
    const auto handle = client(bucket);
    aws::s3::CreateMultipartUploadRequest create;
    create.bucket = bucket;
    create.key = key;
    create.checksum_algorithm = "CRC32";
    create.checksum_type = "COMPOSITE";
    auto created = h_.run(aws::s3::create_multipart_upload(*handle.client, std::move(create)));
    EXPECT_TRUE(created);
    aws::s3::CompleteMultipartUploadRequest complete;
    complete.bucket = bucket;
    complete.key = key;
    complete.upload_id = created->upload_id;
    std::uint64_t size = 0;
    // Part numbers start at 1. Completing the upload needs each part's number, ETag and checksums
    // as the service returned them, so they are collected in sending order.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      aws::s3::UploadPartRequest part;
      part.bucket = bucket;
      part.key = key;
      part.upload_id = created->upload_id;
      part.part_number = static_cast<int>(i + 1);
      part.body = parts[i];
      part.checksum_algorithm = "CRC32";
      auto sent = h_.run(aws::s3::upload_part(*handle.client, std::move(part)));
      EXPECT_TRUE(sent);
      complete.parts.push_back({static_cast<int>(i + 1), sent->etag, sent->checksums});
      size += parts[i].size();
    }
    auto done = h_.run(aws::s3::complete_multipart_upload(*handle.client, std::move(complete)));
    EXPECT_TRUE(done);
    // The same three facts a listing would give; the composite checksum isn't among them and costs
    // a further request.
    return RemoteEntry{key, done->etag, size};
  }
};

TEST_F(SyncConflictTest, EqualContentIsRecordedByTheCheapestTestThatShowsIt) {
  const std::string bytes = "the same bytes on both sides";
  struct Row {
    const char* name;
    const char* bucket;
    bool shout_the_etag;  // as some services list it: padded, quoted, upper case
    std::vector<std::string> requests;
  };
  // A plain object's ETag is the MD5 of its bytes, so the listing alone settles it and no request
  // is expected. Under KMS the ETag is no such digest, and HeadObject has to supply a checksum.
  const Row rows[] = {
      {"a plain object's MD5", "plain", false, {}},
      {"an upper-case quoted ETag", "plain", true, {}},
      {"a KMS object's checksum", "kms", false, {"HeadObject"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_->restore();
    SyncAction action = conflict("a.txt", SyncDirection::TwoWay, bytes, row.bucket, bytes);
    if (row.shout_the_etag) {
      std::string hex = md5_hex(bytes);
      for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Spaces, quotes and letter case must not matter to the comparison, yet the entry below has
      // to keep this text exactly as listed, so that the next listing equals it.
      action.remote->etag = " \"" + hex + "\"\t";
    }
    // Clears the requests made while setting up, so the operations below are those of the action
    // alone.
    fake_->reset();
    auto result = run(action, "a.txt", context(row.bucket));
    const auto* same = outcome_as<outcomes::Recorded>(result);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(operations(), row.requests);
    for (const json& head : fake_->requests("HeadObject"))
      EXPECT_EQ(head["headers"].value("x-amz-checksum-mode", ""), "ENABLED");
    // Built on the old baseline: the sizes, hash, ETag and cycle time are replaced, and every
    // other field has to come through unchanged.
    BaselineEntry expected = *action.baseline;
    expected.local_size = bytes.size();
    expected.local_hash = conflict_sha256(bytes);
    expected.remote_etag = action.remote->etag;
    expected.remote_size = bytes.size();
    expected.synced_at = kActionCycleStart;
    EXPECT_EQ(same->entry, expected);
    // Equal content leaves no copy behind, neither in the bucket nor in the folder.
    EXPECT_THAT(keys(row.bucket), ElementsAre("team/a.txt"));
    EXPECT_EQ(entries_in(""), 1u);
  }
}

TEST_F(SyncConflictTest, DifferentContentIsNeverRecorded) {
  struct Row {
    const char* name;
    const char* bucket;
    const char* remote;
    std::vector<std::string> requests;
  };
  // "local!" and "remote" both have 6 bytes, so size can't separate them and HeadObject is asked
  // first. The 19-byte object is already known to differ. The GetObject in each row fetches the
  // bucket's version for the copy.
  const Row rows[] = {
      {"sizes differ", "plain", "longer remote bytes", {"GetObject"}},
      // The listing cannot tell a plain object from an encrypted one; HeadObject can.
      {"a plain object's MD5 differs", "plain", "remote", {"HeadObject", "GetObject"}},
      {"a KMS object's checksum differs", "kms", "remote", {"HeadObject", "GetObject"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_->restore();
    // Each round leaves a conflict copy in the folder, which the next one might find and reuse.
    fs::remove_all(folder_);
    SyncAction action = conflict("a.txt", SyncDirection::Download, "local!", row.bucket, row.remote);
    fake_->reset();
    auto result = run(action, "a.txt", context(row.bucket));
    ASSERT_NE(outcome_as<outcomes::KeptBoth>(result), nullptr);
    EXPECT_EQ(operations(), row.requests);
  }
}

TEST_F(SyncConflictTest, EachDirectionKeepsBothVersionsWhereItsJobReceives) {
  // The last word names the side whose version the copy holds, not the place where the copy is
  // kept.
  const std::string local_copy = std::string("docs/a (conflict ") + kActionStamp + " local).txt";
  const std::string remote_copy = std::string("docs/a (conflict ") + kActionStamp + " remote).txt";
  const std::string mine = "my local edit";
  const std::string theirs = "the bucket's edit";
  for (const SyncDirection direction : {SyncDirection::Upload, SyncDirection::Download, SyncDirection::TwoWay}) {
    SCOPED_TRACE(int(direction));
    fake_->restore();
    fs::remove_all(folder_);
    SyncAction action = conflict("docs/a.txt", direction, mine, "plain", theirs);
    auto result = run(action, "docs/a.txt", context("plain"));
    const auto* kept = outcome_as<outcomes::KeptBoth>(result);
    ASSERT_NE(kept, nullptr);
    // Neither the file at the job's path nor the object at its key changes.
    EXPECT_EQ(local("docs/a.txt"), mine);
    EXPECT_EQ(object("plain", "team/docs/a.txt"), theirs);

    // The baseline is advanced on one side only, and that side depends on the direction. Advancing
    // both would hide the difference that is still there.
    BaselineEntry expected = *action.baseline;
    expected.synced_at = kActionCycleStart;
    switch (direction) {
      case SyncDirection::Upload:
        // The copy comes first because a space sorts before a dot.
        EXPECT_THAT(keys("plain"), ElementsAre("team/docs/a (conflict 2024-03-05 140709 local).txt", "team/docs/a.txt"));
        EXPECT_EQ(object("plain", "team/" + local_copy), mine);
        EXPECT_EQ(entries_in("docs"), 1u);
        EXPECT_EQ(kept->conflict_path, local_copy) << "the copy's key below the prefix";
        EXPECT_EQ(kept->bytes, mine.size());
        // A copy that exists on one side only has no pair to record, so there is no entry for it.
        EXPECT_FALSE(kept->copy);
        // The file as sent; the object at the key still the version the baseline knew.
        expected.local_size = mine.size();
        // The next upload cycle then finds the file unchanged and the object changed, which the
        // planner calls Diverged, so the same edit isn't sent as another copy every cycle.
        expected.local_mtime_nanos = action.local->modified_nanos();
        expected.local_hash = conflict_sha256(mine);
        break;
      case SyncDirection::Download:
      case SyncDirection::TwoWay:
        EXPECT_EQ(local(remote_copy), theirs);
        EXPECT_EQ(kept->conflict_path, remote_copy);
        EXPECT_EQ(kept->bytes, theirs.size());
        // The file as the baseline knew it, so the next cycle sees the edit; the object as listed.
        expected.remote_etag = action.remote->etag;
        expected.remote_size = theirs.size();
        break;
    }
    EXPECT_EQ(kept->entry, expected);
    // Both receiving directions share the entry above; they part here, since a download job never
    // writes to the bucket.
    if (direction == SyncDirection::Download) {
      EXPECT_THAT(keys("plain"), ElementsAre("team/docs/a.txt"));
      EXPECT_FALSE(kept->copy);
    }
    if (direction == SyncDirection::TwoWay) {
      EXPECT_THAT(keys("plain"), ElementsAre("team/" + remote_copy, "team/docs/a.txt"));
      EXPECT_EQ(object("plain", "team/" + remote_copy), theirs);
      // A two-way copy now exists on both sides, so it brings its own entry. Without one, the next
      // cycle would meet the copy as a file and an object both seen for the first time.
      ASSERT_TRUE(kept->copy);
      EXPECT_EQ(kept->copy->path, remote_copy);
      // Looked up after the run, because the recorded time must be the one the placed file really
      // has.
      const LocalEntry placed = walked(remote_copy);
      // Starts from an empty entry, as the copy has no history to carry over.
      BaselineEntry copy_entry;
      copy_entry.local_size = theirs.size();
      copy_entry.local_mtime_nanos = placed.modified_nanos();
      copy_entry.local_hash = conflict_sha256(theirs);
      copy_entry.remote_etag = "\"" + md5_hex(theirs) + "\"";
      copy_entry.remote_size = theirs.size();
      copy_entry.synced_at = kActionCycleStart;
      EXPECT_EQ(kept->copy->entry, copy_entry);
    }
  }
}

TEST_F(SyncConflictTest, AnUploadJobTriesOnlyTheFirstCopyNameAndLeavesATakenOneAlone) {
  SyncAction action = conflict("a.txt", SyncDirection::Upload, "mine", "plain", "theirs");
  const std::string copy_key = std::string("team/a (conflict ") + kActionStamp + " local).txt";
  // These bytes differ from the version to be kept, so the object can't pass for a copy left by an
  // earlier run.
  put_object("plain", copy_key, "someone else's copy");
  fake_->reset();
  auto result = run(action, "a.txt", context("plain"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreErrorKind::Conflict) << core_error_diagnostic(result.error());
  EXPECT_EQ(object("plain", copy_key), "someone else's copy");
  // One request only: a taken name ends the action with Conflict and no second name is tried.
  EXPECT_EQ(fake_->requests("PutObject").size(), 1u);
  // The condition lets the service itself refuse an existing key. Looking first and writing
  // afterwards would leave a gap in which another client's copy could be overwritten.
  EXPECT_EQ(fake_->requests("PutObject")[0]["headers"].value("if-none-match", ""), "*");
}

TEST_F(SyncConflictTest, ATwoWayCopyTheBucketRefusesStaysLocalForALaterCycle) {
  SyncAction action = conflict("a.txt", SyncDirection::TwoWay, "mine", "plain", "theirs");
  const std::string copy = std::string("a (conflict ") + kActionStamp + " remote).txt";
  // The refusal is tied to the copy's key, and ten repetitions keep it in force if the request is
  // tried again.
  fake_->fault({{"operation", "PutObject"}, {"key", "team/" + copy}, {"status", 403}, {"code", "AccessDenied"},
                {"times", 10}});
  // Starts as a failure, so the checks can't pass unless the captured call really assigns a
  // result.
  std::expected<SyncActionOutcome, CoreError> result = std::unexpected(CoreError::internal("not run"));
  const std::string log = captured_stderr([&] { result = run(action, "a.txt", context("plain")); });
  const auto* kept = outcome_as<outcomes::KeptBoth>(result);
  ASSERT_NE(kept, nullptr);
  // Without an entry the copy looks like a new local file with no object, which a later two-way
  // cycle plans as an upload. The conflict itself is still settled, so the refusal is logged and
  // not returned.
  EXPECT_FALSE(kept->copy);
  EXPECT_EQ(kept->conflict_path, copy);
  EXPECT_EQ(local(copy), "theirs");
  EXPECT_THAT(keys("plain"), ElementsAre("team/a.txt"));
  EXPECT_EQ(count_lines(log, "a sync conflict copy was kept locally but could not be uploaded"), 1) << log;
  EXPECT_THAT(log, ::testing::HasSubstr("kind=AccessDenied"));
}

// Objects another tool uploaded in parts, with no whole-object checksum: parts of one size show
// the content through the ETag worked out over the file; anything else through the bytes.
TEST_F(SyncConflictTest, ContentSentInPartsIsComparedByItsEtagOrElseByItsBytes) {
  struct Row {
    const char* name;
    const char* bucket;
    std::vector<std::string> parts;
    std::string local;
    bool same;
    std::vector<std::string> requests;  // GetObject last: the copy's download
  };
  // Megabytes in parts of varying size: compared over many chunks of the transfer.
  std::string big(3 * (std::size_t{1} << 20) + 17, '\0');
  // The i / 8191 term keeps one stretch of the file from repeating the next, so a chunk compared
  // at the wrong offset would be noticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + i / 8191) & 0xff);
  const std::string big_first = big.substr(0, std::size_t{1} << 20), big_rest = big.substr(big_first.size());
  std::string big_but_last = big;
  // Flips one bit of the very last byte, so a comparison that stops before the end would call the
  // two sides equal.
  big_but_last.back() = static_cast<char>(big_but_last.back() ^ 1);
  // The first part's length is tried as the size of all parts. Parts of 5, 5 and 2 bytes fit it,
  // and one HeadObject is enough. Parts of 6 and 19 bytes don't: 25 bytes cut by 6 would make five
  // parts, not two, so the bytes are fetched and compared. A second GetObject appears only where
  // that comparison finds a difference and the copy has to be downloaded. Equal parts with other
  // bytes skip the comparison, as their ETag already shows the difference.
  const std::vector<Row> rows = {
      {"parts of one size", "plain", {"first part|", "second part"}, "first part|second part", true, {"HeadObject"}},
      {"megabytes in varying parts", "plain", {big_first, big_rest}, big, true, {"HeadObject", "HeadObject", "GetObject"}},
      {"megabytes, the last byte differs", "plain", {big_first, big_rest}, big_but_last, false,
       {"HeadObject", "HeadObject", "GetObject", "GetObject"}},
      {"three parts, the last shorter", "plain", {"12345", "67890", "ab"}, "1234567890ab", true, {"HeadObject"}},
      {"one size, other bytes", "plain", {"first part|", "second part"}, "first part|second parT", false,
       {"HeadObject", "GetObject"}},
      {"parts of varying size", "plain", {"first|", "second part, longer"}, "first|second part, longer", true,
       {"HeadObject", "HeadObject", "GetObject"}},
      {"varying, other bytes", "plain", {"first|", "second part, longer"}, "first|second part, longeR", false,
       {"HeadObject", "HeadObject", "GetObject", "GetObject"}},
      {"under KMS", "kms", {"first part|", "second part"}, "first part|second part", true,
       {"HeadObject", "HeadObject", "GetObject"}},
      {"under KMS, other bytes", "kms", {"first part|", "second part"}, "First part|second part", false,
       {"HeadObject", "HeadObject", "GetObject", "GetObject"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_->restore();
    fs::remove_all(folder_);
    const RemoteEntry remote = put_composite_object("team/big.bin", row.parts, row.bucket);
    // Makes sure the object really carries a multipart ETag; with a plain one the row would test
    // another route.
    ASSERT_THAT(*remote.etag, ::testing::EndsWith("-" + std::to_string(row.parts.size()) + "\""));
    put_file("big.bin", row.local);
    // Put together by hand, since conflict() stores its object in a single request. It has no
    // baseline, as for a path seen for the first time.
    SyncAction action;
    action.kind = SyncActionKind::Conflict;
    action.flag = static_cast<std::uint8_t>(SyncDirection::Download);
    action.key = remote.key;
    action.local = walked("big.bin");
    action.remote = remote;
    fake_->reset();
    auto result = run(action, "big.bin", context(row.bucket));
    EXPECT_EQ(operations(), row.requests);
    // The part's length is asked for once.
    const auto heads = fake_->requests("HeadObject");
    ASSERT_FALSE(heads.empty());
    // Asking for part 1 yields that part's length, from which the file's own multipart ETag can be
    // worked out.
    EXPECT_EQ(heads[0].value("query", ""), "partNumber=1");
    EXPECT_EQ(local("big.bin"), row.local);
    if (row.same) {
      ASSERT_NE(outcome_as<outcomes::Recorded>(result), nullptr);
      EXPECT_EQ(entries_in(""), 1u) << "no copy";
    } else {
      const auto* kept = outcome_as<outcomes::KeptBoth>(result);
      ASSERT_NE(kept, nullptr);
      // The copy must hold the parts joined in order, which is the object's whole content.
      EXPECT_EQ(local(kept->conflict_path), row.parts[0] + row.parts[1] + (row.parts.size() > 2 ? row.parts[2] : ""));
    }
  }
}

// A stopped run may leave the copy it made before its conflict was recorded: settling the conflict
// again reuses a copy holding the same version, and makes one only when none does.
TEST_F(SyncConflictTest, ACopyAnEarlierRunLeftIsReusedWhenItHoldsTheVersionKept) {
  const std::string mine = "my local edit";
  const std::string theirs = "bucket's edit";  // as long as mine
  // With equal lengths, 13 bytes each, a copy of the wrong version can't be told by its size, so
  // the rows marked as not reused need a look at its content.
  ASSERT_EQ(mine.size(), theirs.size());
  // An earlier time in the name sets these copies apart from any that this run would create.
  const std::string earlier_local = "docs/a (conflict 2024-03-04 101010 remote).txt";
  const std::string earlier_key = "team/docs/a (conflict 2024-03-04 101010 local).txt";
  struct Row {
    SyncDirection direction;
    std::string earlier_bytes;
    bool reused;
  };
  // The copy worth reusing holds the version that direction keeps: the bucket's for jobs that
  // receive files, the local one for an upload job. The other three rows place the opposite
  // version under a fitting name.
  const std::vector<Row> rows = {
      {SyncDirection::Download, theirs, true}, {SyncDirection::TwoWay, theirs, true},
      {SyncDirection::Upload, mine, true},     {SyncDirection::Download, mine, false},
      {SyncDirection::TwoWay, mine, false},    {SyncDirection::Upload, theirs, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(int(row.direction)) + (row.reused ? " reused" : " other bytes"));
    fake_->restore();
    fs::remove_all(folder_);
    SyncAction action = conflict("docs/a.txt", row.direction, mine, "plain", theirs);
    // The earlier copy is placed where that direction keeps its copies, in the bucket for an
    // upload and in the folder otherwise.
    if (row.direction == SyncDirection::Upload) {
      put_object("plain", earlier_key, row.earlier_bytes);
    } else {
      put_file(earlier_local, row.earlier_bytes);
    }
    const auto before_keys = keys("plain");
    fake_->reset();
    auto result = run(action, "docs/a.txt", context("plain"));
    // Taken before the checks below look into the bucket, so that it describes the run alone.
    const auto requests = operations();
    const auto* kept = outcome_as<outcomes::KeptBoth>(result);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(local("docs/a.txt"), mine);
    EXPECT_EQ(object("plain", "team/docs/a.txt"), theirs);
    const bool up = row.direction == SyncDirection::Upload;
    if (!row.reused) {
      // Dropping the first 5 characters, "team/", turns a key into the path below the prefix,
      // which is the form conflict_path has.
      EXPECT_NE(kept->conflict_path, up ? earlier_key.substr(5) : earlier_local);
      EXPECT_EQ(up ? *object("plain", "team/" + kept->conflict_path) : local(kept->conflict_path), up ? mine : theirs);
      continue;
    }
    EXPECT_EQ(kept->conflict_path, up ? earlier_key.substr(5) : earlier_local);
    // Nothing was transferred, so no bytes are counted, although the copy itself isn't empty.
    EXPECT_EQ(kept->bytes, 0u);
    EXPECT_FALSE(kept->copy) << "the copy's own path is synced as a new file";
    // An upload job finds its copy in the bucket, so the folder holds just the file; otherwise the
    // file and the earlier copy are both there.
    EXPECT_EQ(entries_in("docs"), up ? 1u : 2u);
    EXPECT_EQ(keys("plain"), before_keys);
    // The sides' own check, then only a look for the copy: nothing is read or sent.
    const std::vector<std::string> expected_requests =
        up ? std::vector<std::string>{"HeadObject", "ListObjectsV2"} : std::vector<std::string>{"HeadObject"};
    EXPECT_EQ(requests, expected_requests);
    // Reuse has to leave the same entry as making a fresh copy would, so a conflict interrupted
    // halfway ends like one that ran through.
    BaselineEntry expected = *action.baseline;
    expected.synced_at = kActionCycleStart;
    if (up) {
      expected.local_size = mine.size();
      expected.local_mtime_nanos = action.local->modified_nanos();
      expected.local_hash = conflict_sha256(mine);
    } else {
      expected.remote_etag = action.remote->etag;
      expected.remote_size = theirs.size();
    }
    EXPECT_EQ(kept->entry, expected);
  }
}

TEST_F(SyncConflictTest, AHeadObjectFailureEndsTheConflictAsTheServiceAnswered) {
  // Both sides hold the same bytes under KMS, so the answer hangs on HeadObject alone. When that
  // fails, the conflict may be taken neither as equal nor as different.
  SyncAction action = conflict("a.txt", SyncDirection::TwoWay, "same size", "kms", "same size");
  fake_->fault({{"operation", "HeadObject"}, {"status", 403}, {"code", "AccessDenied"}, {"times", 10}});
  auto result = run(action, "a.txt", context("kms"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreErrorKind::AccessDenied) << core_error_diagnostic(result.error());
  // The failure comes before any copy is made, so the folder still holds only the original file.
  EXPECT_EQ(entries_in(""), 1u);
}

}  // namespace
}  // namespace qv::sync::testing
