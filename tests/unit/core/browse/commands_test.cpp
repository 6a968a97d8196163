// The browsing commands through the dispatcher in-process: replies, channel events and the
// end mark, argument refusals and error objects, against our S3 fake.
#include <future>

#include "browse_test_support.h"
#include "core/service/service.h"
#include "fake_peer.h"
#include "shell/ipc/dispatcher.h"

namespace qv::browse::test {
namespace {

using nlohmann::json;

// The key pair is the one SetUp hands to the account directory. The body "jpeg" has 4 bytes, which
// is the size objects_head must report, and the slash in "photos/a.jpg" lets a delimiter listing
// fold it into one prefix.
constexpr const char* kCommandsConfig =
    R"({"region": "us-east-1",
        "keys": [{"access_key": "AKIDCMD", "secret_key": "cmd-secret", "account": "111122223333"}],
        "buckets": [{"name": "home", "objects": [{"key": "photos/a.jpg", "body": "jpeg"}]},
                    {"name": "ver", "versioning": "Enabled"}]})";

// Answers once: a second resolve or reject would make set_value throw. The "ok " or "err " put in
// front keeps which of the two was called, as both carry plain JSON. If the reply is destroyed
// unanswered, the waiting future gets a broken promise and get() throws.
class PromiseReply final : public ipc::Reply {
 public:
  explicit PromiseReply(std::promise<std::string> done) : done_(std::move(done)) {}
  void resolve(std::string json) override { done_.set_value("ok " + json); }
  void reject(std::string json) override { done_.set_value("err " + json); }

 private:
  std::promise<std::string> done_;
};

// Keeps the events of one listing. The mutex guards the fields since send and end may run on
// another thread than the test, so a test must hold it while it reads texts.
class RecordingChannel final : public ipc::Channel {
 public:
  bool send(std::string json) override {
    std::lock_guard lock(mutex);
    // A late event is still recorded and accepted. The flag alone shows that the order was broken.
    if (ended) sent_after_end = true;
    texts.push_back(std::move(json));
    changed.notify_all();
    return true;
  }
  void end() override {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
  // The predicate makes this right also when end() came before the wait, and after a spurious
  // wakeup. Returns false when 30 seconds pass without an end.
  bool wait_end() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return ended; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> texts;
  bool ended = false;
  bool sent_after_end = false;
};

class BrowseCommandsTest : public ::testing::Test {
 protected:
  // One fake process serves the whole suite. The tests here only read from its buckets, so they
  // need no restore in between.
  static void SetUpTestSuite() { fake_ = new FakeS3(kCommandsConfig); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    // A failure here skips the test body but not TearDown, which copes with it: resetting an empty
    // optional and a null pointer does nothing.
    ASSERT_TRUE(fake_->ok());
    h_.directory->add("acct-1", fake_->url(), "AKIDCMD", "cmd-secret");
    CoreConfig config;
    config.version = "0.0.0";
    config.account_options.data_dir = std::filesystem::temp_directory_path() / "qv-browse-commands";
    core_ = std::make_shared<Core>(std::move(config));
    // Must come before the core goes to the managed core and the dispatcher, so that no command
    // can run with the other clients.
    core_->browse.clients = h_.clients;  // the test's account side instead of the registry
    auto managed = std::make_shared<ipc::ManagedCore>();
    managed->manage(core_);
    dispatcher_.emplace(h_.runtime.executor(), managed);
  }
  void TearDown() override {
    // The dispatcher goes first, while the core and the harness's runtime it was built on still
    // exist; h_ is destroyed only after TearDown.
    dispatcher_.reset();
    core_.reset();
  }

  // "ok <json>" or "err <json>".
  std::string call(const std::string& command, json body, std::shared_ptr<RecordingChannel> channel = nullptr) {
    std::promise<std::string> done;
    auto answer = done.get_future();
    ipc::Invocation inv;
    inv.command = command;
    if (channel) body["onEvent"] = "__CHANNEL__:7";
    inv.body = std::move(body);
    inv.reply = std::make_unique<PromiseReply>(std::move(done));
    // Ignores the text it is given, so the number in "onEvent" does not select anything. The
    // captured shared pointer keeps the channel alive as long as the invocation holds this
    // function.
    inv.open_channel = [channel](std::string_view) -> std::shared_ptr<ipc::Channel> { return channel; };
    EXPECT_TRUE(dispatcher_->ipc_invoke_dispatch(std::move(inv)));
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
    return answer.get();
  }
  // Cuts the 3 characters of "ok " and parses the rest; err below cuts 4. The prefix check is not
  // fatal, so parsing goes on after a mismatch.
  static json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return json::parse(answer.substr(3));
  }
  static json err(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("err ")) << answer;
    return json::parse(answer.substr(4));
  }

  static FakeS3* fake_;
  BrowseHarness h_;
  std::shared_ptr<Core> core_;
  std::optional<ipc::Dispatcher> dispatcher_;
};
FakeS3* BrowseCommandsTest::fake_ = nullptr;

TEST_F(BrowseCommandsTest, ListingRepliesWithItsIdThenStreamsAndEndsTheChannel) {
  auto channel = std::make_shared<RecordingChannel>();
  auto started = ok(call("objects_list", {{"request", {{"accountContextId", "acct-1"}, {"bucket", "home"},
                                                       {"prefix", ""}, {"delimiter", "/"}}}},
                         channel));
  ASSERT_TRUE(started.contains("listingId"));
  const std::string id = started["listingId"];
  // The reply only says that the listing started. Without this wait the texts could be read before
  // Done has arrived.
  ASSERT_TRUE(channel->wait_end());
  std::lock_guard lock(channel->mutex);
  ASSERT_EQ(channel->texts.size(), 2u);
  // Compared as text, not as parsed JSON, because json sorts its keys and would hide a changed
  // field order. The only object lies under "photos/", so the page holds one prefix and no object,
  // and Done counts 0 and 1.
  EXPECT_EQ(channel->texts[0], "{\"event\":\"Page\",\"listingId\":\"" + id +
                                   "\",\"accountContextId\":\"acct-1\",\"seq\":0,\"prefixes\":[\"photos/\"],"
                                   "\"objects\":[]}");
  EXPECT_EQ(channel->texts[1], "{\"event\":\"Done\",\"listingId\":\"" + id +
                                   "\",\"accountContextId\":\"acct-1\",\"totalObjects\":0,\"totalPrefixes\":1}");
  EXPECT_FALSE(channel->sent_after_end);
  // Cancelling a listing that has already ended is no error.
  EXPECT_EQ(call("objects_list_cancel", {{"request", {{"listingId", id}}}}), "ok null");
}

TEST_F(BrowseCommandsTest, RefusedListingSendsNoEvent) {
  auto channel = std::make_shared<RecordingChannel>();
  auto error = err(call("objects_list", {{"request", {{"accountContextId", "acct-1"}, {"bucket", "home"},
                                                     {"prefix", ""}, {"pageSize", 0}}}},
                        channel));
  // Both sides are json here, so the order of the fields does not matter, but an extra or missing
  // field fails.
  EXPECT_EQ(error, json({{"kind", "InvalidInput"}, {"field", "pageSize"},
                         {"message", "Page size must be between 1 and 1000."}}));
  auto unknown = err(call("objects_list_deleted",
                          {{"request", {{"accountContextId", "acct-x"}, {"bucket", "ver"}, {"prefix", ""}}}}, channel));
  EXPECT_EQ(unknown["kind"], "UnknownAccountContext");
  EXPECT_EQ(unknown["accountContextId"], "acct-x");
  // The same channel served both refused calls, so one check covers the bad page size and the
  // unknown account.
  std::lock_guard lock(channel->mutex);
  EXPECT_TRUE(channel->texts.empty());
}

TEST_F(BrowseCommandsTest, RepliesOfTheOtherCommands) {
  EXPECT_EQ(call("buckets_get_versioning", {{"request", {{"accountContextId", "acct-1"}, {"bucket", "ver"}}}}),
            "ok \"Enabled\"");
  auto buckets = ok(call("buckets_list", {{"request", {{"accountContextId", "acct-1"}}}}));
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(buckets[0]["name"], "home");
  EXPECT_EQ(buckets[0]["region"], "us-east-1");

  // The array form stands for the fields in order.
  auto head = call("objects_head", {{"request", json::array({"acct-1", "home", "photos/a.jpg"})}});
  ASSERT_TRUE(head.starts_with("ok {\"bucket\":\"home\",\"key\":\"photos/a.jpg\",\"size\":4,\"lastModified\":"))
      << head;
  // ordered_json keeps the fields as they were sent. Plain json would sort them and the comparison
  // of names below could not see their order.
  auto details = nlohmann::ordered_json::parse(head.substr(3));
  std::vector<std::string> names;
  for (auto& [name, _] : details.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"bucket", "key", "size", "lastModified", "etag", "versionId",
                                             "contentType", "storageClass", "checksum", "serverSideEncryption"}));
  EXPECT_EQ(details["checksum"]["algorithm"], "CRC64NVME");

  auto link = nlohmann::ordered_json::parse(
      call("objects_presign_get", {{"request", {{"accountContextId", "acct-1"}, {"bucket", "home"},
                                                {"key", "photos/a.jpg"}, {"expiresInSecs", nullptr}}}})
          .substr(3));
  EXPECT_EQ(link.begin().key(), "url");
  // A null expiresInSecs gives the default lifetime of 900 seconds.
  EXPECT_NE(link["url"].get<std::string>().find("X-Amz-Expires=900"), std::string::npos);
  // curl sends no credentials of its own, so the link has to work by its query string alone.
  EXPECT_EQ(curl_status(link["url"]), 200);
}

TEST_F(BrowseCommandsTest, MalformedRequestsAreRefusedByTheShell) {
  auto missing = call("objects_head", {{"request", {{"accountContextId", "acct-1"}, {"bucket", "home"}}}});
  // Arguments that do not parse are refused with a JSON string, not with an object that has a
  // "kind". Only the start is compared, as the detail of the parse error follows it.
  EXPECT_TRUE(missing.starts_with("err \"invalid args `request` for command `objects_head`: ")) << missing;
  auto wrong = call("objects_presign_get", {{"request", {{"accountContextId", "acct-1"}, {"bucket", "home"},
                                                        {"key", "k"}, {"expiresInSecs", "soon"}}}});
  EXPECT_TRUE(wrong.starts_with("err \"invalid args `request` for command `objects_presign_get`: ")) << wrong;
  // The null versionId and the unknown field "extra" are both accepted: the request gets as far as
  // the lookup and fails only because the key does not exist.
  auto head = err(call("objects_head", {{"request", {{"accountContextId", "acct-1"}, {"bucket", "home"},
                                                     {"key", "nope"}, {"versionId", nullptr}, {"extra", 1}}}}));
  EXPECT_EQ(head, json({{"kind", "NoSuchKey"}, {"bucket", "home"}, {"key", "nope"},
                        {"message", "The object does not exist."}}));
}

}  // namespace
}  // namespace qv::browse::test
