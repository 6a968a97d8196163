// transfers_enqueue_download on the S3 fake: rows in key order below the granted folder, their
// tasks, remapped and refused keys, and every refusal leaving the table as it was.
#include <algorithm>

#include "core/transfer/enqueue/enqueue_download.h"
#include "core/transfer/local/local_path.h"
#include "enqueue_test_support.h"

namespace qv::transfer::enqueue_test {
namespace {

namespace fs = std::filesystem;

// Listed, never validated as a chosen key would be, and too long for a local path.
const std::string kLongKey = "odd/" + std::string(1100, 'k');

// The fake and its objects are made once for the suite, while each test gets its own harness, so
// rows, grants and events start empty every time. Tests build a request with request(), pass it to
// enqueue(), and compare the reply with the queue's rows, the recorded events and the engine's
// calls.
class EnqueueDownloadTest : public ::testing::Test {
 protected:
  // A fake that fails to start is only noted here by returning early; SetUp then fails each test
  // with a message. The objects must survive the reset() calls made later, because nothing puts
  // them back.
  static void SetUpTestSuite() {
    fake_ = new browse::test::FakeS3(kEnqueueFakeConfig);
    if (!fake_->ok()) return;
    fake_->control("POST", "s3/generate", {{"bucket", "eq"}, {"prefix", "tree/a/"}, {"count", 120}, {"size", 2}});
    fake_->control("POST", "s3/generate", {{"bucket", "eq"}, {"prefix", "tree/b/c/d/"}, {"count", 130}, {"size", 2}});
    // 2100 objects are enough to need several listing pages: at S3's usual 1000 keys a page they
    // take three, which the page cap and repeated token cases rely on.
    fake_->control("POST", "s3/generate", {{"bucket", "eq"}, {"prefix", "paged/"}, {"count", 2100}, {"size", 1}});
    // The two keys ending in a slash are folder markers, which must not become rows. The other
    // bodies are 4 bytes against 2 for the generated tree objects, so a size tells where a row
    // came from.
    for (const std::string& key : {std::string("tree/top.txt"), std::string("odd/a:b.txt"), std::string("odd/plain.txt"),
                                   kLongKey, std::string("marks/"), std::string("marks/in/")})
      fake_->control("POST", "s3/objects", {{"bucket", "eq"}, {"key", key}, {"body", "body"}});
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    fake_->reset();
    h_ = std::make_unique<EnqueueHarness>(fake_->url());
    folder_ = h_->dir.path() / "downloads";
    fs::create_directories(folder_);
    write_grant_ = h_->grant(folder_, GrantAccess::Write);
  }
  // Destroying the harness waits for its tasks to end, so this has to happen while the fake and
  // the download folder still exist.
  void TearDown() override { h_.reset(); }

  // A request that passes every check as far as its conflict policy and grant go: Skip needs no
  // confirmation, so the final false matters only once a case switches to Overwrite.
  EnqueueDownloadRequest request(std::vector<std::string> keys, std::vector<std::string> prefixes) {
    return {"acct-e", "eq", std::move(keys), std::move(prefixes), write_grant_, ConflictPolicy::Skip, false};
  }
  // Blocks until the command has answered. The rows' tasks may still be running then, so a test
  // that looks at engine calls must first call wait_all_finished().
  std::expected<std::vector<TransferView>, CoreError> enqueue(EnqueueDownloadRequest r,
                                                              std::uint32_t pages = kMaxListingPages) {
    return h_->run(enqueue_download(h_->context, std::move(r), h_->runtime.executor(), pages));
  }

  static browse::test::FakeS3* fake_;
  std::unique_ptr<EnqueueHarness> h_;
  fs::path folder_;
  std::string write_grant_;
};
browse::test::FakeS3* EnqueueDownloadTest::fake_ = nullptr;

// The choices overlap on purpose: tree/ already covers both tree/b/ and tree/top.txt. The distinct
// objects are 120 + 130 + 1 = 251, whereas adding up the three choices without removing duplicates
// would give 1 + 130 + 251 = 382 rows.
TEST_F(EnqueueDownloadTest, AFolderOfNestedPrefixesBecomesOneRowPerObjectInKeyOrder) {
  auto got = enqueue(request({"tree/top.txt"}, {"tree/b/", "tree/"}));
  ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
  ASSERT_EQ(got->size(), 251u);
  std::vector<std::string> keys;
  for (const auto& v : *got) keys.push_back(v.key);
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  // Looking at neighbours finds every duplicate only because the keys were just shown to be
  // sorted.
  EXPECT_EQ(std::ranges::adjacent_find(keys), keys.end());

  for (const auto& v : *got) {
    SCOPED_TRACE(v.key);
    EXPECT_EQ(v.direction, TransferDirection::Download);
    EXPECT_EQ(v.state, TransferState::Queued);
    EXPECT_EQ(v.account_context_id, "acct-e");
    EXPECT_EQ(v.bucket, "eq");
    // The whole key lands below the folder; no chosen prefix is taken off.
    EXPECT_EQ(v.local_path, path_text(folder_ / v.key));
    EXPECT_FALSE(v.remapped_local_name.has_value());
    // The size is known at enqueue, before any run: 4 for the single object with the text body, 2
    // for the generated ones.
    EXPECT_EQ(v.bytes_total, std::optional<std::uint64_t>(v.key == "tree/top.txt" ? 4 : 2));
    auto target = h_->target_of(v.transfer_id);
    ASSERT_TRUE(target.has_value());
    const auto* d = std::get_if<DownloadTarget>(&*target);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->folder, folder_);
    EXPECT_EQ(d->file, folder_ / v.key);
    EXPECT_TRUE(d->expected_etag.has_value());
    // tree/top.txt is both chosen by name and found by listing tree/, so its checksum also shows
    // that merging the two kept the details of the chosen key.
    EXPECT_EQ(d->expected_checksum.has_value(), v.key == "tree/top.txt") << "only a chosen key carries one";
  }

  // Added reaches the listeners in the reply's order; every row's task ran its download.
  std::vector<std::string> added;
  // The wait is needed because delivery can lag behind the reply. No key here is remapped, so what
  // was announced is one Added per row and each event has a transfer object to read.
  for (const auto& e : h_->events.announced_at_least(keys.size())) added.push_back(e["transfer"]["key"]);
  EXPECT_EQ(added, keys);
  ASSERT_TRUE(h_->wait_all_finished());
  for (const auto& v : h_->rows()) EXPECT_EQ(v.state, TransferState::Completed) << v.key;
  auto calls = h_->engines->calls();
  ASSERT_EQ(calls.size(), 251u);
  std::vector<std::string> downloaded;
  for (const auto& c : calls) {
    EXPECT_EQ(c.kind, "download");
    EXPECT_EQ(c.local, folder_ / c.key);
    downloaded.push_back(c.key);
  }
  // Runs overlap, so the order in which they reached the engine is not fixed; only the set of keys
  // can be compared.
  std::ranges::sort(downloaded);
  EXPECT_EQ(downloaded, keys);
}

// The odd/ prefix holds one key of each kind, and the order of the reply follows from the letter
// after the slash: a, then k, then p. One refused key does not fail the command; it becomes a
// failed row among the others.
TEST_F(EnqueueDownloadTest, RemappedKeysAreAnnouncedAndRefusedKeysFailWithoutATask) {
  auto got = enqueue(request({}, {"odd/"}));
  ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
  ASSERT_EQ(got->size(), 3u);
  const TransferView& colon = (*got)[0];
  const TransferView& refused = (*got)[1];
  const TransferView& plain = (*got)[2];
  ASSERT_EQ(colon.key, "odd/a:b.txt");
  ASSERT_EQ(refused.key, kLongKey);
  ASSERT_EQ(plain.key, "odd/plain.txt");

  // The expected name comes from the same mapping function, so this test checks that the row and
  // the event agree with the mapping, not how the replacement name is spelled.
  auto mapped = local_path_for_key(folder_, colon.key);
  ASSERT_TRUE(mapped.has_value());
  ASSERT_TRUE(mapped->remapped_name.has_value());
  EXPECT_EQ(colon.remapped_local_name, mapped->remapped_name);
  EXPECT_EQ(colon.local_path, path_text(mapped->path));
  EXPECT_EQ(colon.state, TransferState::Queued);
  EXPECT_FALSE(plain.remapped_local_name.has_value());

  // The reply shows the refused row as the queue holds it once failed.
  EXPECT_EQ(refused.state, TransferState::Failed);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->kind(), CoreErrorKind::PathRejected);
  EXPECT_EQ(*refused.error, local_path_for_key(folder_, refused.key).error());
  // A refused key has no file path of its own, so the row and its target both fall back to the
  // granted folder.
  EXPECT_EQ(refused.local_path, path_text(folder_));
  auto target = h_->target_of(refused.transfer_id);
  ASSERT_TRUE(target.has_value());
  const auto* d = std::get_if<DownloadTarget>(&*target);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->file, folder_);
  EXPECT_FALSE(d->expected_checksum.has_value());

  // Each row's Added comes first; the remapped one is followed by its KeyRemapped, the refused
  // one by its Failed state.
  std::vector<json> mine;
  // Progress is dropped so that it cannot shift the positions compared below. StateChanged stays
  // in, since that is how the refused row's failure is announced.
  for (const auto& e : h_->events.events()) {
    if (e["event"] != "Progress") mine.push_back(e);
  }
  // Finds the first event of a kind for a transfer, or -1. Added carries the id inside its
  // transfer object and the other kinds carry it at the top level, hence the two lookups.
  auto index_of = [&](const std::string& event, const std::string& id) {
    for (std::size_t i = 0; i < mine.size(); ++i) {
      const bool match = mine[i].contains("transfer") ? mine[i]["transfer"]["transferId"] == id
                                                       : mine[i]["transferId"] == id;
      if (mine[i]["event"] == event && match) return static_cast<long>(i);
    }
    return -1L;
  };
  const long added = index_of("Added", colon.transfer_id);
  ASSERT_GE(added, 0);
  // Keeps the next line from reading past the end when Added is the last event.
  ASSERT_LT(added + 1, static_cast<long>(mine.size()));
  // Being exactly next means that no other row's Added or StateChanged may come between a row and
  // the news of its remapped name.
  EXPECT_EQ(mine[added + 1], (json{{"event", "KeyRemapped"}, {"transferId", colon.transfer_id},
                                   {"key", colon.key}, {"localName", *mapped->remapped_name}}));
  EXPECT_LT(index_of("Added", refused.transfer_id), index_of("StateChanged", refused.transfer_id));
  EXPECT_LT(index_of("Added", colon.transfer_id), index_of("Added", plain.transfer_id));
  EXPECT_EQ(index_of("KeyRemapped", plain.transfer_id), -1);

  ASSERT_TRUE(h_->wait_all_finished());
  std::vector<std::string> ran;
  for (const auto& c : h_->engines->calls()) ran.push_back(c.key);
  std::ranges::sort(ran);
  // The refused key is absent even after all rows have finished, which shows that no download was
  // ever started for it.
  EXPECT_EQ(ran, (std::vector<std::string>{"odd/a:b.txt", "odd/plain.txt"}));
}

// The cases share one harness, so a row or event left behind by one would also fail those after
// it. They cover refusals before any request as well as ones found only after objects were looked
// up or listed.
TEST_F(EnqueueDownloadTest, RefusalsLeaveTheTableUnchanged) {
  const std::string read_grant = h_->grant(folder_, GrantAccess::Read);
  struct Case {
    const char* name;
    std::function<void(EnqueueDownloadRequest&)> edit;
    std::optional<json> fault;
    CoreError error;
    // Whether the command reached the fake before it refused. False pins a check as coming ahead
    // of all S3 traffic.
    bool sends_requests;
    std::uint64_t cap = 100000;
    std::uint32_t pages = kMaxListingPages;
  };
  const auto outside = CoreError::path_rejected(
      "", PathRejectedReason::OutsideGrant, "That location was not chosen by the user. Pick the file or folder again.");
  // Each edit spoils an otherwise good request. The first breaks three things at once, and the
  // expected error shows which check wins. With the cap at 2099, the 2100 objects under paged/ are
  // already one too many. In the last case marks/ holds only markers and empty/ holds nothing, and
  // the error names the first prefix chosen.
  const Case cases[] = {
      {"overwrite without confirmation, before any other check",
       [](auto& r) { r.on_conflict = ConflictPolicy::Overwrite; r.bucket = "Not A Bucket"; r.keys = {""}; },
       {}, CoreError::invalid_input("overwriteConfirmed", "Overwriting requires explicit confirmation."), false},
      {"a bad bucket", [](auto& r) { r.bucket = "a..b"; }, {}, CoreError::invalid_input("bucket", "That is not a valid bucket name."), false},
      {"an empty key", [](auto& r) { r.keys = {"tree/top.txt", ""}; }, {}, CoreError::invalid_input("key", "An object key is required."), false},
      {"a prefix with a line break", [](auto& r) { r.prefixes = {"a\nb"}; }, {},
       CoreError::invalid_input("prefix", "Must not contain NUL, carriage return or line feed characters."), false},
      {"nothing chosen", [](auto& r) { r.keys.clear(); r.prefixes.clear(); }, {},
       CoreError::invalid_input("keys", "Choose at least one object or folder to download."), false},
      {"an unknown grant", [](auto& r) { r.destination = "grant-none"; }, {}, outside, false},
      {"a grant for reading", [&](auto& r) { r.destination = read_grant; }, {}, outside, false},
      {"an unknown account", [](auto& r) { r.account_context_id = "acct-none"; }, {},
       CoreError::unknown_account_context("acct-none", "That account is not configured. Reload the account list."), false},
      {"a missing chosen key", [](auto& r) { r.keys = {"no/such"}; }, {},
       CoreError::no_such_key("eq", "no/such", "The object does not exist."), true},
      {"a repeated listing token", [](auto&) {}, json{{"operation", "ListObjectsV2"}, {"attempt", 2}, {"action", "repeat_token"}},
       CoreError::internal("The service repeated a listing page token."), true},
      {"a listing past the page cap", [](auto&) {}, {},
       CoreError::internal("That folder needs more than 2 listing pages. Download a smaller folder at a time."), true, 100000, 2},
      {"more objects than the context allows", [](auto&) {}, {},
       CoreError::invalid_input("keys", "That is more than 2099 objects. Download a smaller folder at a time."), true, 2099},
      {"only folder markers", [](auto& r) { r.keys.clear(); r.prefixes = {"marks/", "empty/"}; }, {},
       CoreError::no_such_key("eq", "marks/", "There is nothing to download there."), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the request log, so that the check at the end of the loop sees this case's requests
    // only.
    fake_->reset();
    if (c.fault) fake_->fault(*c.fault);
    // Set on every pass, so the low cap of one case does not carry over to the next.
    h_->context->enqueue_cap = c.cap;
    EnqueueDownloadRequest r = request({"tree/top.txt"}, {"paged/"});
    c.edit(r);
    auto got = enqueue(r, c.pages);
    ASSERT_FALSE(got.has_value()) << got->size() << " rows";
    // For a rejected path only the reason and message are compared, because the expected error was
    // built with an empty path. Other errors must match in full.
    if (const auto* rejected = c.error.get_if<errors::PathRejected>()) {
      const auto* seen = got.error().get_if<errors::PathRejected>();
      ASSERT_NE(seen, nullptr) << core_error_display(got.error());
      EXPECT_EQ(seen->reason, rejected->reason);
      EXPECT_EQ(seen->message, rejected->message);
    } else {
      EXPECT_EQ(got.error(), c.error);
    }
    EXPECT_TRUE(h_->rows().empty());
    EXPECT_TRUE(h_->events.events().empty());
    auto log = fake_->control("GET", "log");
    EXPECT_EQ(!log["requests"].empty(), c.sends_requests);
  }
}

}  // namespace
}  // namespace qv::transfer::enqueue_test
