// Uploads and downloads of a sync cycle against the S3 fake: the plan's checks, the conditions
// sent, what is recorded, and the races between planning and the transfer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "core/sync/actions/action_download.h"
#include "core/sync/actions/cycle_plan.h"
#include "core/sync/actions/local_content.h"
#include "core/transfer/queue/sync_transfers.h"
#include "tests/unit/core/sync/actions/action_test_support.h"

namespace qv::sync::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using nlohmann::json;

// Sets the file's modification time back to what the walk saw, as an edit that keeps the size
// and restores the time would.
void restore_time(const fs::path& path, const LocalEntry& seen) {
  // The entry must hold a modification time, since it is dereferenced here. It is split into whole
  // seconds and the rest, so 1'500'000'000 becomes 1 s and 500'000'000 ns; UTIME_OMIT leaves the
  // access time as it is.
  const std::int64_t nanos = *seen.modified_nanos();
  const struct timespec times[2] = {{0, UTIME_OMIT}, {nanos / 1'000'000'000, nanos % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives the digest in the form a baseline's local_hash holds, so the tests can compare the two as
// strings.
std::string sha256_b64(std::string_view bytes) { return aws::base64(aws::sha256(bytes)); }

// Adds the check on request headers that the tests below share. Most of them set up both sides,
// clear the fake's request log, run one hand-built action and then look at the outcome, the
// requests and both sides.
class SyncActionTest : public ActionTest {
 protected:
  // The headers of the only request of `operation` the fake saw.
  json only_request_headers(const std::string& operation) {
    // A wrong count is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value. With no request the caller gets an empty object, so its header lookups fall
    // back to their defaults and fail there too.
    auto requests = fake_->requests(operation);
    EXPECT_EQ(requests.size(), 1u) << operation;
    return requests.empty() ? json::object() : requests.front()["headers"];
  }
};

// Each row builds a plan that lacks something its kind needs, or has a flag its kind does not
// know. The action must refuse it with the exact internal error before it sends a request or
// changes the folder or the bucket.
TEST_F(SyncActionTest, APlanMissingWhatItsKindNeedsTouchesNothing) {
  // A baseline can be absent, or present without an ETag. Both leave an upload with no version to
  // name in its condition, so both must give the same error.
  enum class Base { None, WithEtag, WithoutEtag };
  struct Row {
    SyncActionKind kind;
    std::uint8_t flag;
    bool local;
    Base baseline;
    bool remote;
    const char* text;
  };
  const char* no_version = "Sync has no record of the version it would replace.";
  const char* no_file = "Sync planned an upload for a file that is not there.";
  const char* no_object = "Sync planned a download for an object that is not there.";
  // For uploads and downloads flag 1 means that something is replaced, which is why those rows
  // need a baseline; for a conflict the flag is a direction, and 3 is none. Where two things are
  // missing, the row fixes which one is reported: an upload with flag 1, no file and no baseline
  // names the version, not the file.
  const Row rows[] = {
      {SyncActionKind::Upload, 1, true, Base::None, true, no_version},
      {SyncActionKind::Upload, 1, true, Base::WithoutEtag, true, no_version},
      {SyncActionKind::Upload, 1, false, Base::None, true, no_version},  // the version is checked first
      {SyncActionKind::Upload, 1, false, Base::WithEtag, true, no_file},
      {SyncActionKind::Upload, 0, false, Base::None, false, no_file},
      {SyncActionKind::Download, 0, true, Base::None, false, no_object},
      {SyncActionKind::Download, 1, false, Base::WithEtag, false, no_object},
      {SyncActionKind::Download, 1, true, Base::None, true, no_version},
      {SyncActionKind::Download, 1, false, Base::WithEtag, true, "Sync has no record of the file it would replace."},
      {SyncActionKind::Conflict, 2, false, Base::WithEtag, true, no_file},
      {SyncActionKind::Conflict, 0, false, Base::None, false, no_file},
      {SyncActionKind::Conflict, 1, true, Base::None, false, no_object},
      {SyncActionKind::Conflict, 3, true, Base::None, true, "Sync planned a conflict for a direction it does not know."},
  };
  put_file("a.txt", "local bytes");
  const RemoteEntry remote = put_object("plain", "team/a.txt", "remote bytes!");
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(row.kind) << " flag " << int(row.flag) << " local "
                                      << row.local << " baseline " << int(row.baseline) << " remote " << row.remote);
    // Clears the requests of the previous row but keeps the bucket's contents: the object put
    // before the loop must still be there for the checks below.
    fake_->reset();
    SyncAction action;
    action.kind = row.kind;
    action.flag = row.flag;
    action.key = "team/a.txt";
    // The file is on disk in every row. A row without a local side is about what the plan says, so
    // the action must not go and find the file by itself.
    if (row.local) action.local = walked("a.txt");
    if (row.baseline != Base::None)
      action.baseline = recorded_entry(row.baseline == Base::WithEtag ? std::optional(remote.etag) : std::nullopt);
    if (row.remote) action.remote = remote;
    auto result = run(action, "a.txt", context("plain"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CoreError::internal(row.text));
    EXPECT_THAT(operations(), IsEmpty());
    EXPECT_EQ(local("a.txt"), "local bytes");
    EXPECT_THAT(keys("plain"), ElementsAre("team/a.txt"));
    EXPECT_EQ(object("plain", "team/a.txt"), "remote bytes!");
  }
  // Counted once after all rows, so a partial file or conflict copy left by any of them would show
  // here.
  EXPECT_EQ(entries_in(""), 1u);
}

// An upload of a new key must fail if an object has appeared there, and a replacing upload must
// fail if the object is no longer the recorded one. The two conditions exclude each other, so each
// row also checks that the other header is absent.
TEST_F(SyncActionTest, AnUploadSendsTheConditionOfWhatItReplacesAndRecordsBothSides) {
  struct Row {
    std::uint8_t replaces;
    bool planning_read;  // planning's digest travels with the action
  };
  for (const Row row : {Row{0, false}, Row{1, false}, Row{1, true}}) {
    SCOPED_TRACE(::testing::Message() << "replaces " << int(row.replaces) << " planning read " << row.planning_read);
    // Puts the buckets back to their starting state, so the object of one row is not in the way of
    // the next. An upload with flag 0 would otherwise meet the object already there and be
    // refused.
    fake_->restore();
    const std::string body = "fresh local content " + std::to_string(row.replaces);
    put_file("docs/a.txt", body);
    SyncAction action;
    action.kind = SyncActionKind::Upload;
    action.flag = row.replaces;
    action.key = "team/docs/a.txt";
    action.local = walked("docs/a.txt");
    std::optional<std::string> old_etag;
    if (row.replaces == 1) {
      old_etag = put_object("plain", "team/docs/a.txt", "what the last cycle sent").etag;
      action.baseline = recorded_entry(old_etag);
    }
    // With planning's digests the action need not read the file for them; without them it must
    // work them out itself. The recorded entry has to come out the same either way.
    if (row.planning_read) action.content = LocalContent{sha256_b64(body), md5_hex(body)};
    // Comes after the setup and before the run, so that the requests looked at below are the
    // action's own.
    fake_->reset();

    auto result = run(action, "docs/a.txt", context("plain"));
    const auto* sent = outcome_as<outcomes::Transferred>(result);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(object("plain", "team/docs/a.txt"), body);
    const json headers = only_request_headers("PutObject");
    if (row.replaces == 1) {
      EXPECT_EQ(headers.value("if-match", ""), *old_etag);
      EXPECT_FALSE(headers.contains("if-none-match"));
    } else {
      EXPECT_EQ(headers.value("if-none-match", ""), "*");
      EXPECT_FALSE(headers.contains("if-match"));
    }
    EXPECT_EQ(sent->log_kind, SyncLogKind::Uploaded);
    EXPECT_EQ(sent->bytes, body.size());
    // The whole entry is compared, so a field the action forgets or fills from the wrong side
    // fails the test. The local time is the walk's, and the ETag is the quoted MD5 that a plain
    // single PUT gives.
    BaselineEntry expected;
    expected.local_size = body.size();
    expected.local_mtime_nanos = action.local->modified_nanos();
    expected.local_hash = sha256_b64(body);
    expected.remote_etag = "\"" + md5_hex(body) + "\"";
    expected.remote_size = body.size();
    expected.synced_at = kActionCycleStart;
    // What the old entry carried in extra has to survive the rewrite; a first upload has no old
    // entry and leaves it at its default.
    if (action.baseline) expected.extra = action.baseline->extra;
    EXPECT_EQ(sent->entry, expected);
  }
}

// Runs once into an empty place and once over a file that is still as recorded. Both must end with
// one file of the object's bytes and an entry that describes the file as it was placed.
TEST_F(SyncActionTest, ADownloadWritesTheObjectAtTheKeysNameAndRecordsThePlacedFile) {
  for (const std::uint8_t replaces : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "replaces " << int(replaces));
    fake_->restore();
    // The first round needs a place with no file, and the count of entries in docs below must not
    // include leftovers.
    fs::remove_all(folder_ / "docs");
    const std::string body = "the bucket's version " + std::to_string(replaces);
    SyncAction action;
    action.kind = SyncActionKind::Download;
    action.flag = replaces;
    action.remote = put_object("plain", "team/docs/b.txt", body);
    action.key = action.remote->key;
    if (replaces == 1) {
      put_file("docs/b.txt", "what the last cycle wrote");
      action.local = walked("docs/b.txt");
      // The recorded ETag differs from the object's on purpose: the object is newer than the last
      // cycle. It also lets the GET check below tell the listed ETag, which must be sent, from the
      // recorded one.
      action.baseline = recorded_entry("\"older\"", &*action.local);
    }
    fake_->reset();

    auto result = run(action, "docs/b.txt", context("plain"));
    const auto* got = outcome_as<outcomes::Transferred>(result);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(local("docs/b.txt"), body);
    EXPECT_EQ(entries_in("docs"), 1u) << "no copy, no partial file";
    EXPECT_EQ(only_request_headers("GetObject").value("if-match", ""), action.remote->etag);
    EXPECT_EQ(got->log_kind, SyncLogKind::Downloaded);
    EXPECT_EQ(got->bytes, body.size());
    // Walked again after the run, because the recorded time must be that of the file now on disk.
    // The time of the file it replaced would make the next cycle see a change.
    const LocalEntry placed = walked("docs/b.txt");
    BaselineEntry expected;
    expected.local_size = body.size();
    expected.local_mtime_nanos = placed.modified_nanos();
    expected.local_hash = sha256_b64(body);
    expected.remote_etag = action.remote->etag;
    expected.remote_size = body.size();
    expected.synced_at = kActionCycleStart;
    if (action.baseline) expected.extra = action.baseline->extra;
    EXPECT_EQ(got->entry, expected);
  }
}

// The journal of a finished transfer is removed while the action reports; the same transfer run
// again right away waits for that and leaves none either.
TEST_F(SyncActionTest, FinishedTransfersLeaveNoJournalBehind) {
  const fs::path journals = dir_.path() / "transfers";
  // Carries the ETag of round 0's upload into round 1, where the same key is replaced and the
  // condition needs it.
  std::optional<std::string> etag;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    put_file("a.txt", "round " + std::to_string(round));
    SyncAction up;
    up.kind = SyncActionKind::Upload;
    up.key = "team/a.txt";
    up.local = walked("a.txt");
    if (etag) {
      up.flag = 1;
      up.baseline = recorded_entry(etag);
    }
    auto uploaded = run(up, "a.txt", context("plain"));
    const auto* sent = outcome_as<outcomes::Transferred>(uploaded);
    ASSERT_NE(sent, nullptr);
    etag = sent->entry.remote_etag;

    SyncAction down;
    down.kind = SyncActionKind::Download;
    down.remote = put_object("plain", "team/b.txt", "object " + std::to_string(round));
    down.key = down.remote->key;
    // In round 1 b.txt exists because round 0 downloaded it, so the same download now replaces a
    // file and needs a local side and a baseline.
    if (round == 1) {
      down.flag = 1;
      down.local = walked("b.txt");
      down.baseline = recorded_entry("\"older\"", &*down.local);
    }
    auto downloaded = run(down, "b.txt", context("plain"));
    ASSERT_NE(outcome_as<outcomes::Transferred>(downloaded), nullptr);
  }
  // Counts the entries of the journal directory. A directory that does not exist counts as 0,
  // since iterating over it would throw.
  auto left = [&] {
    std::size_t n = 0;
    if (fs::exists(journals)) n = static_cast<std::size_t>(std::distance(fs::directory_iterator(journals), {}));
    return n;
  };
  // Removal may still be under way when the second run returns, so this polls for up to 500 times
  // 10 ms, about 5 seconds, and stops at the first empty look.
  for (int i = 0; i < 500 && left() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(left(), 0u);
  EXPECT_EQ(object("plain", "team/a.txt"), "round 1");
  EXPECT_EQ(local("b.txt"), "object 1");
}

// The object changes between planning and the PUT. The action still sends the recorded ETag, the
// fake refuses the condition, and the other client's bytes stay.
TEST_F(SyncActionTest, AnObjectReplacedBeforeThePutIsLeftAsTheOtherClientWroteIt) {
  put_file("a.txt", "my edit");
  const RemoteEntry recorded = put_object("plain", "team/a.txt", "the version sync knew");
  SyncAction action;
  action.kind = SyncActionKind::Upload;
  action.flag = 1;
  action.key = "team/a.txt";
  action.local = walked("a.txt");
  action.baseline = recorded_entry(recorded.etag);
  // The different content gives the object a new ETag, so the one in the baseline no longer
  // matches.
  put_object("plain", "team/a.txt", "another client's version");
  fake_->reset();

  auto result = run(action, "a.txt", context("plain"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreErrorKind::Conflict) << core_error_diagnostic(result.error());
  EXPECT_EQ(object("plain", "team/a.txt"), "another client's version");
  // The helper also checks that there was one PUT: a refused condition must not be followed by a
  // second try with another condition or none.
  EXPECT_EQ(only_request_headers("PutObject").value("if-match", ""), recorded.etag);
}

TEST_F(SyncActionTest, AFileEditedBeforePlacementStaysAndTheObjectLiesBesideIt) {
  // The name the action must choose: the stem, then the stamp and the side the copy came from,
  // then the extension, in the same directory as the file.
  const std::string copy = std::string("docs/b (conflict ") + kActionStamp + " remote).txt";
  for (const std::uint8_t replaces : {1, 0}) {
    SCOPED_TRACE(::testing::Message() << "replaces " << int(replaces));
    fake_->restore();
    fs::remove_all(folder_ / "docs");
    // The download is built from what planning saw, and the edit comes only after that. The action
    // has to notice the difference itself when it places the file.
    SyncAction action;
    action.kind = SyncActionKind::Download;
    action.flag = replaces;
    action.remote = put_object("plain", "team/docs/b.txt", "the bucket's version");
    action.key = action.remote->key;
    if (replaces == 1) {
      put_file("docs/b.txt", "as recorded");
      action.local = walked("docs/b.txt");
      action.baseline = recorded_entry("\"older\"", &*action.local);
      // Touched since the last cycle, same content: planning found it unchanged.
      *action.baseline->local_mtime_nanos -= 5'000'000'000;
    }
    // After planning: an edit of the recorded file, or a new file where there was none.
    put_file("docs/b.txt", "the user's edit, longer");

    auto result = run(action, "docs/b.txt", context("plain"));
    const auto* kept = outcome_as<outcomes::KeptBoth>(result);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(local("docs/b.txt"), "the user's edit, longer");
    EXPECT_EQ(local(copy), "the bucket's version");
    EXPECT_EQ(kept->conflict_path, copy);
    // The bucket's text is 20 bytes long, and the bytes moved are counted although they landed in
    // the copy and not at the key's own name.
    EXPECT_EQ(kept->bytes, 20u);
    EXPECT_FALSE(kept->copy);
    BaselineEntry expected;
    // With a baseline only the remote side and the cycle time move on. Without one the entry
    // starts out empty and gets just those fields, so no local size, time or digest is claimed for
    // a file that sync did not write.
    if (action.baseline) expected = *action.baseline;
    expected.remote_etag = action.remote->etag;
    expected.remote_size = 20;
    expected.synced_at = kActionCycleStart;
    EXPECT_EQ(kept->entry, expected) << "the local side stays as recorded, so the next cycle sees the edit";
  }
}

// Covers edits at four points around an upload. The outcome must be SendAgain each time, but what
// it carries depends on whether an object was written and whether that object holds the planned
// bytes.
TEST_F(SyncActionTest, AFileEditedAroundItsUploadIsSentAgain) {
  const std::string changed_text = "The file changed while it was being uploaded, so sync will send it again.";
  enum class Edit { GrowsBeforeTheUpload, ReplacedBeforeTheUpload, InPlaceAfterPlanningRead, DuringThePut };
  struct Row {
    Edit edit;
    bool planning_read;  // without it the action reads the file in the look that checks it
  };
  // The in-place edit is tried only with a planning read. It keeps the file, its size and its
  // time, so nothing but planning's digest can show it; an action that reads the file itself would
  // just find the new bytes and send them.
  for (const Row row : {Row{Edit::GrowsBeforeTheUpload, true}, Row{Edit::GrowsBeforeTheUpload, false},
                        Row{Edit::ReplacedBeforeTheUpload, true}, Row{Edit::ReplacedBeforeTheUpload, false},
                        Row{Edit::InPlaceAfterPlanningRead, true}, Row{Edit::DuringThePut, true}}) {
    const Edit edit = row.edit;
    SCOPED_TRACE(::testing::Message() << "edit " << int(edit) << " planning read " << row.planning_read);
    fake_->restore();
    const std::string planned = "planned bytes";
    const fs::path path = put_file("a.txt", planned);
    SyncAction action;
    action.kind = SyncActionKind::Upload;
    action.key = "team/a.txt";
    action.local = walked("a.txt");
    if (row.planning_read) action.content = LocalContent{sha256_b64(planned), md5_hex(planned)};
    switch (edit) {
      // The size goes from 13 to 22 bytes, so a look at the file is enough to see the change
      // before a request is made.
      case Edit::GrowsBeforeTheUpload: put_file("a.txt", "planned bytes and more"); break;
      case Edit::ReplacedBeforeTheUpload: {
        // Same size and time, another file: an editor's save through a new file.
        put_file("a.txt.new", "PLANNED BYTES");
        fs::rename(folder_ / "a.txt.new", path);
        // With size and time put back, the only thing left to tell the files apart without reading
        // them is that the rename brought in a different one.
        restore_time(path, *action.local);
        break;
      }
      // The same file with the same size and time passes the comparison with the walk, so the
      // upload goes ahead. The edit shows only afterwards, when the new object's ETag is not
      // planning's MD5.
      case Edit::InPlaceAfterPlanningRead: {
        put_file("a.txt", "PLANNED BYTES");
        restore_time(path, *action.local);
        break;
      }
      case Edit::DuringThePut: break;
    }
    fake_->reset();
    // Must come after the reset, and keeps the PUT open long enough for the edit to land before
    // the answer.
    if (edit == Edit::DuringThePut) fake_->fault({{"operation", "PutObject"}, {"action", "stall"}, {"seconds", 4}});

    // A starting value that fails the outcome check below if neither branch replaces it.
    std::expected<SyncActionOutcome, CoreError> result = std::unexpected(CoreError::internal("not run"));
    if (edit == Edit::DuringThePut) {
      // run blocks until the action is done, so it goes to another thread while this one waits for
      // the stall and edits the file.
      auto running = std::async(std::launch::async, [&] { return run(action, "a.txt", context("plain")); });
      // The fake holds its answer once it has the whole small body; the edit lands meanwhile.
      for (int i = 0; i < 400; ++i) {
        // Editing before the rule has fired could change the file before the engine opened it,
        // which is a different case. The wait gives up after 400 times 10 ms, about 4 seconds.
        if (fake_->control("GET", "faults")["rules"][0].value("fired", 0) == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Saved through a new file, as editors do: the body already open still reads what was planned.
      put_file("a.txt.new", "edited while it was sent");
      fs::rename(folder_ / "a.txt.new", path);
      // Joins the run before anything is checked, so the request log and the bucket are settled.
      result = running.get();
    } else {
      result = run(action, "a.txt", context("plain"));
    }
    const auto* again = outcome_as<outcomes::SendAgain>(result);
    ASSERT_NE(again, nullptr);
    const auto puts = fake_->requests("PutObject");
    switch (edit) {
      case Edit::GrowsBeforeTheUpload:
      case Edit::ReplacedBeforeTheUpload:
        // Nothing was sent, so there is no written object to report and no error: the next cycle
        // simply plans the file anew.
        EXPECT_FALSE(again->written);
        EXPECT_FALSE(again->error);
        EXPECT_THAT(puts, IsEmpty());
        EXPECT_THAT(keys("plain"), IsEmpty());
        break;
      case Edit::InPlaceAfterPlanningRead:
        // The edited bytes are in the bucket, so the outcome must describe that object, with the
        // ETag and the 13 bytes of the edit and not of the plan. The error is set as well, because
        // the bytes sent were not the planned ones.
        ASSERT_TRUE(again->written);
        EXPECT_EQ(again->written->etag, "\"" + md5_hex("PLANNED BYTES") + "\"");
        EXPECT_EQ(again->written->size, 13u);
        EXPECT_EQ(again->error, CoreError::conflict("team/a.txt", changed_text));
        break;
      case Edit::DuringThePut:
        // The object holds what was planned, and only the file has moved on since. The written
        // object is reported so it can be recorded, and there is no error because the upload
        // itself did what the plan said.
        ASSERT_TRUE(again->written);
        EXPECT_EQ(again->written->etag, "\"" + md5_hex(planned) + "\"");
        EXPECT_EQ(again->written->size, planned.size());
        EXPECT_FALSE(again->error);
        EXPECT_EQ(object("plain", "team/a.txt"), planned);
        break;
    }
  }
}

// The real engines, with an edit of the source in place (size and time kept) just before the
// engine would read the file for its body.
class EditBeforeTheBodyRead final : public transfer::TransferEngines {
 public:
  EditBeforeTheBodyRead(std::shared_ptr<transfer::TransferEngines> real, std::function<void()> edit)
      : real_(std::move(real)), edit_(std::move(edit)) {}

  // Start steps are also treated as a point where the file may be read, so asking for them runs
  // the edit. The test below expects no edits and so rules out this way as well as the one in
  // upload.
  std::shared_ptr<transfer::UploadStartSteps> upload_start_steps() override {
    edit_();
    return real_->upload_start_steps();
  }
  std::shared_ptr<transfer::DownloadStartSteps> download_start_steps() override {
    return real_->download_start_steps();
  }
  boost::asio::awaitable<std::expected<transfer::SourceSnapshot, CoreError>> snapshot_source(
      std::filesystem::path path) override {
    return real_->snapshot_source(std::move(path));
  }
  boost::asio::awaitable<std::expected<transfer::UploadResult, CoreError>> upload(
      transfer::UploadJob job, transfer::TransferJournal& journal, transfer::TransferControl& control,
      transfer::ProgressState& progress) override {
    // A job that brings its first body has its bytes in memory already. The edit runs only when
    // the engine would have to go back to the file for them.
    if (!job.first_body) edit_();
    return real_->upload(std::move(job), journal, control, progress);
  }
  boost::asio::awaitable<std::expected<transfer::FinishedDownload, CoreError>> download(
      transfer::DownloadJob job, transfer::TransferJournal& journal, transfer::TransferControl& control,
      transfer::ProgressState& progress) override {
    return real_->download(std::move(job), journal, control, progress);
  }
  boost::asio::awaitable<std::expected<transfer::CopySourceHead, CoreError>> prepare_copy_source(
      transfer::TransferContext& context, std::string_view transfer_id, const transfer::TransferView& view,
      const transfer::CopyOrMoveTarget& target, const s3::S3ClientHandle& client) override {
    return real_->prepare_copy_source(context, transfer_id, view, target, client);
  }
  boost::asio::awaitable<std::expected<transfer::TransferVerification, transfer::CopyFailure>> copy_or_move(
      transfer::CopyJob job, transfer::TransferJournal& journal, transfer::TransferControl& control,
      transfer::ProgressState& progress) override {
    return real_->copy_or_move(std::move(job), journal, control, progress);
  }

 private:
  std::shared_ptr<transfer::TransferEngines> real_;
  std::function<void()> edit_;
};

// A small file read by the action's own look is sent from the bytes its digests came from: an
// edit after that read can neither reach the object nor make the upload count as changed.
TEST_F(SyncActionTest, ASmallFileIsSentFromTheBytesItsDigestsCameFrom) {
  // The empty file is included because its body has no bytes and could be mistaken for a missing
  // one, which would send the engine back to the file.
  for (const std::size_t size : {std::size_t{0}, std::size_t{4096}, std::size_t{64 * 1024}}) {
    SCOPED_TRACE(size);
    fake_->restore();
    const std::string planned(size, 'p');
    const fs::path path = put_file("a.bin", planned);
    SyncAction action;
    action.kind = SyncActionKind::Upload;
    action.key = "team/a.bin";
    action.local = walked("a.bin");
    // A copy taken before the run, so the edit can put back the time that the walk saw.
    const LocalEntry seen = *action.local;
    int edits = 0;
    auto real = transfers_->engines;
    // The wrapper takes the place of the fixture's shared engines for this one run.
    transfers_->engines = std::make_shared<EditBeforeTheBodyRead>(real, [&] {
      ++edits;
      // Opened without truncation and written at offset 0 with as many bytes as before, so the
      // file, its size and, once restored, its time all match the walk. Only the content would
      // differ.
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const std::string other(size, 'E');
      ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
      ::close(fd);
      restore_time(path, seen);
    });
    fake_->reset();
    auto result = run(action, "a.bin", context("plain"));
    // Put back before the first assertion that can leave the test, and before the next size, which
    // would otherwise wrap this wrapper.
    transfers_->engines = real;
    const auto* sent = outcome_as<outcomes::Transferred>(result);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(object("plain", "team/a.bin"), planned);
    EXPECT_EQ(sent->entry.local_hash, sha256_b64(planned));
    EXPECT_EQ(sent->entry.remote_etag, "\"" + md5_hex(planned) + "\"");
    EXPECT_EQ(fake_->requests("PutObject").size(), 1u);
    // The object's bytes alone would not prove much if the edit had failed to land; the count
    // shows that the engine never reached a point where it would read the file.
    EXPECT_EQ(edits, 0) << "the engine read the file again";
  }
}

// Calls the transfer directly, without the action's own look at the file. The upload must compare
// what it opens with the walk's snapshot and refuse a stranger before any request goes out.
TEST_F(SyncActionTest, TheSyncUploadRefusesAnyFileButTheWalkedOne) {
  enum class Swap { NewFile, LinkToACopy };
  for (const Swap swap : {Swap::NewFile, Swap::LinkToACopy}) {
    SCOPED_TRACE(::testing::Message() << "swap " << int(swap));
    fake_->restore();
    fs::remove_all(folder_);
    const fs::path path = put_file("a.txt", "walked bytes");
    const LocalEntry seen = walked("a.txt");
    fs::remove(path);
    if (swap == Swap::NewFile) {
      // The bytes and the size equal the walked ones, so neither can be the reason for the
      // refusal; it has to come from the file's identity or time.
      put_file("a.txt", "walked bytes");
    } else {
      const fs::path elsewhere = put_file("elsewhere.txt", "walked bytes");
      // The link has the walked name and leads to equal bytes, but the file behind it is not the
      // one the walk saw.
      fs::create_symlink(elsewhere, path);
    }
    fake_->reset();

    transfer::SyncUploadRequest request;
    request.client = client("plain");
    request.bucket = "plain";
    request.key = "team/a.txt";
    request.local_path = path;
    request.size = seen.size();
    // The snapshot to compare with. The size just above is the walk's too, and it still fits after
    // both swaps.
    request.walked = seen.seen;
    auto sent = h_.run(transfer::run_sync_upload(transfers_, std::move(request)));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), CoreErrorKind::Conflict) << core_error_diagnostic(sent.error());
    EXPECT_THAT(operations(), IsEmpty());
  }
}

TEST_F(SyncActionTest, APlainUploadIsCheckedByItsMd5EtagAndOnlyThat) {
  // A multipart ETag is no MD5 and a KMS bucket's ETag only looks like one: neither can show an
  // edit, so a planning digest that differs from what was sent is not taken for one.
  struct Row {
    const char* bucket;
    std::size_t size;
    bool planning_read_other_bytes;
  };
  // The first row has the right planning MD5 but a bucket whose ETag does not equal it. The second
  // is 16 MiB and 1000 bytes, 16'778'216 in all, sent in parts, with an MD5 from other bytes.
  // Comparing either with the ETag would report an edit that never happened.
  for (const Row row : {Row{"kms", 40, false}, Row{"plain", (16u << 20) + 1000, true}}) {
    SCOPED_TRACE(row.bucket);
    fake_->restore();
    const std::string body(row.size, 'k');
    put_file("big.bin", body);
    SyncAction action;
    action.kind = SyncActionKind::Upload;
    action.key = "team/big.bin";
    action.local = walked("big.bin");
    action.content = LocalContent{sha256_b64(body), md5_hex(row.planning_read_other_bytes ? "other bytes" : body)};
    fake_->reset();

    auto result = run(action, "big.bin", context(row.bucket));
    const auto* sent = outcome_as<outcomes::Transferred>(result);
    ASSERT_NE(sent, nullptr);
    // Read from the fake's own state, since for these objects the ETag cannot be worked out from
    // the body. One entry shows that the action did not send the file a second time.
    const json state = fake_->control("GET", "s3/state")["buckets"][row.bucket]["objects"]["team/big.bin"];
    ASSERT_EQ(state.size(), 1u) << "sent once";
    EXPECT_EQ(sent->entry.remote_etag, state[0]["etag"].get<std::string>());
    // Guards the setup: if the ETag were the body's MD5 after all, the row would not test what it
    // is meant to.
    EXPECT_NE(sent->entry.remote_etag, "\"" + md5_hex(body) + "\"");
    EXPECT_EQ(sent->entry.remote_size, row.size);
  }
}

TEST_F(SyncActionTest, AKeyWhoseLocalNameWouldChangeIsNotDownloaded) {
  // No local name can be this long.
  const std::string kTooLong = std::string(256, 'n') + ".txt";
  const std::string text = "That name cannot be stored on this system exactly as it is in the bucket, so sync left it alone.";
  for (const std::uint8_t kind : {std::uint8_t(SyncActionKind::Download), std::uint8_t(SyncActionKind::Conflict)}) {
    SCOPED_TRACE(int(kind));
    fake_->restore();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    SyncAction action;
    action.kind = static_cast<SyncActionKind>(kind);
    // A conflict needs the direction in its flag, here the one where the bucket's side wins; for a
    // download 0 means that no file is replaced.
    action.flag = kind == std::uint8_t(SyncActionKind::Conflict) ? std::uint8_t(SyncDirection::Download) : 0;
    action.remote = put_object("plain", "team/" + kTooLong, "remote");
    action.key = action.remote->key;
    if (action.kind == SyncActionKind::Conflict) {
      // Only a conflict has a file to compare; it is not one the walk could have found, which is
      // beside the point here.
      put_file("other.txt", "local!");
      action.local = walked("other.txt");
    }
    fake_->reset();
    auto result = run(action, kTooLong, context("plain"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CoreError::path_rejected(kTooLong, PathRejectedReason::InvalidCharacter, text));
    // Only the GET is ruled out, because the name has to be refused before the object's body is
    // fetched. Other requests would not fail the test.
    for (const std::string& op : operations()) EXPECT_NE(op, "GetObject");
    EXPECT_FALSE(local_exists(kTooLong));
  }
}

// Both plans need a conflict copy: the download was planned for an empty place where a file now
// lies, and the conflict has to keep both sides. With no free name the action must give up before
// it fetches the body.
TEST_F(SyncActionTest, ADownloadWithEveryConflictNameTakenMovesNoByte) {
  for (const std::uint8_t kind : {std::uint8_t(SyncActionKind::Download), std::uint8_t(SyncActionKind::Conflict)}) {
    SCOPED_TRACE(int(kind));
    fake_->restore();
    put_file("a.txt", "local side");
    const std::string stem = std::string("a (conflict ") + kActionStamp + " remote)";
    put_file(stem + ".txt", "taken");
    // The first copy has no number and the next ones count from 2, so the plain name and -2 to
    // -1000 take up 1000 names.
    for (int n = 2; n <= 1000; ++n) put_file(stem + "-" + std::to_string(n) + ".txt", "taken");
    SyncAction action;
    action.kind = static_cast<SyncActionKind>(kind);
    action.flag = kind == std::uint8_t(SyncActionKind::Conflict) ? std::uint8_t(SyncDirection::Download) : 0;
    action.remote = put_object("plain", "team/a.txt", "remote side");
    action.key = action.remote->key;
    action.local = walked("a.txt");
    fake_->reset();
    auto result = run(action, "a.txt", context("plain"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              CoreError::conflict("a.txt", "Sync could not find a free name for the conflict copy, so it left both files alone."));
    for (const std::string& op : operations()) EXPECT_NE(op, "GetObject");
    EXPECT_EQ(local("a.txt"), "local side");
    // The 1000 taken names and a.txt itself. One more would be a copy under a name past the limit
    // or a partial file, one fewer a file lost.
    EXPECT_EQ(entries_in(""), 1001u);
  }
}

}  // namespace
}  // namespace qv::sync::testing

namespace qv::sync::testing {
namespace {

// A file edited between the read-back of its download and the end of that read must not be
// recorded with the edit's digest beside the download's size and time: the next cycle would
// take the edit for synced and a two-way job would never send it.
TEST(PlacedFileEntry, KeepsTheDigestOnlyWhenTheFileHeldStillWhileItWasRead) {
  // The cases below change one value at a time: the first is the modification time, the second
  // tells one file from another and the third is the size, which equals the remote entry's 5
  // bytes.
  const transfer::SourceSnapshot placed{1'000, 7, 5, 1};
  SyncActionContext context;
  context.cycle_started_at_ms = 42;
  SyncAction action;
  action.remote = RemoteEntry{"p/a.txt", "\"etag\"", 5};
  struct Case {
    const char* what;
    std::optional<transfer::SourceSnapshot> after;
    bool keeps_digest;
  };
  // Any single difference between the two looks is enough to drop the digest, and so is a file
  // that is gone. Only an identical snapshot proves that the bytes read were the bytes placed.
  const Case cases[] = {
      {"held still", placed, true},
      {"grew", transfer::SourceSnapshot{1'000, 7, 6, 1}, false},
      {"touched", transfer::SourceSnapshot{2'000, 7, 5, 1}, false},
      {"replaced", transfer::SourceSnapshot{1'000, 8, 5, 1}, false},
      {"gone", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BaselineEntry entry = placed_file_entry(context, action, placed, "digest", c.after);
    // Size and time come from the snapshot taken at placement even when the later look differs.
    // Taking them from the later look would make the edit appear recorded.
    EXPECT_EQ(entry.local_size, 5u);
    EXPECT_EQ(entry.local_mtime_nanos, 1'000);
    EXPECT_EQ(entry.local_hash.has_value(), c.keeps_digest);
    EXPECT_EQ(entry.remote_etag, "\"etag\"");
    EXPECT_EQ(entry.synced_at, 42);

    // The edited file, now larger and newer, is then planned as changed and sent up.
    if (c.keeps_digest) continue;
    // 9 bytes and time 3'000 against the recorded 5 and 1'000, in the same file. The entry has no
    // digest here, so planning must still reach a decision from what is left.
    const LocalEntry edited{"/sync/a.txt", transfer::SourceSnapshot{3'000, 7, 9, 1}};
    // The remote side is as recorded, with the same ETag and size. Only the local side has
    // changed, which makes this an upload and not a conflict.
    const RemoteEntry remote = *action.remote;
    // Holds pointers, so the three values it refers to must outlive the call to plan_path.
    const PathFacts facts{&edited, &remote, &entry};
    const std::expected<LocalContent, CoreError> read = LocalContent{"edited-digest", "0123456789abcdef0123456789abcdef"};
    const PathPlan plan = plan_path("a.txt", "p/", SyncDirection::TwoWay, facts, &read);
    // An ASSERT, because std::get on another alternative would throw on the next line.
    ASSERT_TRUE(std::holds_alternative<plans::Act>(plan));
    EXPECT_EQ(std::get<plans::Act>(plan).action.kind, SyncActionKind::Upload);
  }
}

}  // namespace
}  // namespace qv::sync::testing
