// The browsing commands against our S3 fake: paging, folders, redirects, cancel, closed
// channels, deleted objects, details of versions and presigned links.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "browse_test_support.h"
#include "core/browse/bucket_list.h"
#include "core/browse/bucket_versioning.h"
#include "core/browse/deleted_listing.h"
#include "core/browse/listing_task.h"
#include "core/browse/object_details.h"
#include "core/browse/presign.h"
#include "fake_peer.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::browse::test {
namespace {

using nlohmann::json;

// Each bucket has a role: home lies in the default region, far needs a redirect to eu-west-1, ver
// keeps versions and empty never gets an object. Tests that count buckets rely on there being
// four.
constexpr const char* kConfig =
    R"({"region": "us-east-1",
        "keys": [{"access_key": "AKIDBROWSE", "secret_key": "browse-secret", "account": "111122223333"}],
        "buckets": [{"name": "home"}, {"name": "far", "region": "eu-west-1"},
                    {"name": "ver", "versioning": "Enabled"}, {"name": "empty"}]})";

// The fake server is shared by the whole suite because filling it is slow work, while the harness
// is a plain member and so is new for each test. Regions learnt by the clients therefore do not
// leak from one test into the next, but objects put into the fake do.
class BrowseFakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = new FakeS3(kConfig);
    // Returns quietly when the fake is not up; SetUp then reports it for each test instead of
    // filling a server that is not there.
    if (!fake_->ok()) return;
    // 2500 objects need three pages at the page size of 1000 that a listing asks for when none is
    // given.
    fake_->control("POST", "s3/generate", {{"bucket", "home"}, {"prefix", "big/"}, {"count", 2500}, {"size", 3}});
    for (const char* key : {"big/sub1/x.txt", "big/sub2/y.txt", "photos/a.jpg", "photos/b.jpg", "photos/2024/c.jpg"})
      fake_->control("POST", "s3/objects", {{"bucket", "home"}, {"key", key}, {"body", "data"}});
    for (const char* key : {"one", "two", "three"})
      fake_->control("POST", "s3/objects", {{"bucket", "far"}, {"key", key}, {"body", "far away"}});
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    // Empties the request log, so the request counts in a test cover that test only. The objects
    // made in SetUpTestSuite survive it.
    fake_->reset();
    h_.directory->add("acct-1", fake_->url(), "AKIDBROWSE", "browse-secret");
  }
  // The suite shares its fake: buckets a test adds go again after it, so the next test's bucket
  // counts hold.
  void TearDown() override {
    if (!fake_->ok()) return;
    for (const std::string& name : added_buckets_) fake_->control("DELETE", "s3/buckets", {{"name", name}});
    // The page size for buckets is a setting of the shared server, so it is put back even if the
    // test never changed it.
    fake_->control("POST", "s3/settings", {{"bucket_page_size", 0}});
  }
  // Remembers the name for TearDown; a bucket made directly through control would stay and upset
  // the counts of later tests.
  void add_bucket(const std::string& name, json fields = json::object()) {
    fields["name"] = name;
    fake_->control("POST", "s3/buckets", fields);
    added_buckets_.push_back(name);
  }

  // Starts a listing and blocks until its final event. It uses EXPECT because the ASSERT macros
  // return without a value and so work only in void functions.
  std::vector<json> list(ListObjectsRequest request, EventLog& log) {
    auto started = start_object_listing(h_.services(), h_.runtime.executor(), std::move(request), log.sink());
    EXPECT_TRUE(started.has_value()) << (started ? "" : core_error_display(started.error()));
    return log.wait_final();
  }
  aws::s3::Result<aws::s3::PutObjectResult> put(const std::string& bucket, const std::string& key,
                                                 std::string body) {
    auto handle = h_.clients->s3_client_for_bucket("acct-1", bucket, s3::ClientKind::Browse);
    EXPECT_TRUE(handle.has_value());
    aws::s3::PutObjectRequest p;
    p.bucket = bucket;
    p.key = key;
    p.body = std::move(body);
    return h_.run(aws::s3::put_object(*handle->client, std::move(p)));
  }
  // In a bucket with versioning this adds a delete marker on top and keeps the older versions,
  // which is what the deleted listing later finds.
  void remove(const std::string& bucket, const std::string& key) {
    auto handle = h_.clients->s3_client_for_bucket("acct-1", bucket, s3::ClientKind::Browse);
    ASSERT_TRUE(handle.has_value());
    auto d = h_.run(aws::s3::delete_object(*handle->client, {bucket, key}));
    ASSERT_TRUE(d.has_value());
  }
  // Waits until the listing has left the registry (its task has ended).
  void wait_registry_empty() {
    // Polls for at most 500 times 10 ms, about five seconds. The wait is needed because the final
    // event can be seen before the task has left the registry.
    for (int i = 0; i < 500 && h_.registry->size() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(h_.registry->size(), 0u);
  }

  static FakeS3* fake_;
  std::vector<std::string> added_buckets_;
  BrowseHarness h_;
};
FakeS3* BrowseFakeTest::fake_ = nullptr;

// The two folders sort after the numbered keys, so the pages hold 1000, 1000 and 500 objects and
// the folders come with the last one. Three Page events and Done make four.
TEST_F(BrowseFakeTest, PrefixOf2500ObjectsStreamsThreePagesThenDoneWithTotalsAndFolders) {
  EventLog log;
  auto events = list({"acct-1", "home", "big/", "/", std::nullopt}, log);
  ASSERT_EQ(events.size(), 4u);
  std::uint64_t objects = 0;
  std::vector<std::string> prefixes;
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["event"], "Page");
    EXPECT_EQ(events[i]["seq"], i);
    EXPECT_EQ(events[i]["accountContextId"], "acct-1");
    // The listing id is made at run time, so it is compared with the first event and not with a
    // fixed text.
    EXPECT_EQ(events[i]["listingId"], events[0]["listingId"]);
    objects += events[i]["objects"].size();
    for (auto& p : events[i]["prefixes"]) prefixes.push_back(p);
  }
  EXPECT_EQ(objects, 2500u);
  EXPECT_EQ(prefixes, (std::vector<std::string>{"big/sub1/", "big/sub2/"}));
  // Comparing the whole object also catches an extra or absent member, which separate checks of
  // the totals would let through.
  EXPECT_EQ(events[3], json({{"event", "Done"},
                             {"listingId", events[0]["listingId"]},
                             {"accountContextId", "acct-1"},
                             {"totalObjects", 2500},
                             {"totalPrefixes", 2}}));
  // Members in their fixed order, every row member present.
  const std::string first = log.texts()[0];
  // Member order has to be checked on the raw text, since the parsed json object sorts its members
  // by name.
  EXPECT_TRUE(first.starts_with("{\"event\":\"Page\",\"listingId\":\"lst-")) << first.substr(0, 80);
  const auto& row = events[0]["objects"][0];
  EXPECT_EQ(row["key"], "big/000000");
  EXPECT_EQ(row["size"], 3);
  EXPECT_TRUE(row["lastModified"].is_number_integer());
  // The quotes are part of the ETag value and are passed on, which is why the raw text further
  // down shows them escaped.
  EXPECT_TRUE(row["etag"].get<std::string>().starts_with("\""));
  EXPECT_NE(first.find("{\"key\":\"big/000000\",\"size\":3,\"lastModified\":"), std::string::npos);
  EXPECT_NE(first.find(",\"etag\":\"\\\""), std::string::npos);
  auto requests = fake_->requests("ListObjectsV2");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0]["query"].get<std::string>().find("max-keys=1000"), std::string::npos);
  // The first request must carry no token; the second continues with the one from the first
  // answer.
  EXPECT_EQ(requests[0]["query"].get<std::string>().find("continuation-token"), std::string::npos);
  EXPECT_NE(requests[1]["query"].get<std::string>().find("continuation-token"), std::string::npos);
  wait_registry_empty();
}

TEST_F(BrowseFakeTest, FlatListingHasNoFoldersAndAnEmptyPrefixGivesOneEmptyPage) {
  EventLog flat;
  // Three objects at a page size of 2 give pages of two and one, then Done. Without a delimiter
  // the object under photos/2024/ is an ordinary row.
  auto events = list({"acct-1", "home", "photos/", std::nullopt, 2}, flat);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["objects"].size() + events[1]["objects"].size(), 3u);
  EXPECT_TRUE(events[0]["prefixes"].empty());
  EXPECT_EQ(events[2]["totalObjects"], 3);
  EXPECT_EQ(events[2]["totalPrefixes"], 0);

  EventLog folders;
  events = list({"acct-1", "home", "photos/", "/", std::nullopt}, folders);
  ASSERT_EQ(events.size(), 2u);
  // With the delimiter, photos/2024/c.jpg is folded into its folder and only the two photos
  // directly under the prefix remain as objects.
  EXPECT_EQ(events[0]["prefixes"], json::array({"photos/2024/"}));
  EXPECT_EQ(events[0]["objects"].size(), 2u);

  EventLog none;
  events = list({"acct-1", "empty", "", std::nullopt, std::nullopt}, none);
  ASSERT_EQ(events.size(), 2u);
  // The text is compared from "seq" on, because the listing id before it changes with each run. An
  // empty bucket still sends one page with both arrays present, so a receiver always has a page to
  // show before Done.
  EXPECT_EQ(none.texts()[0].substr(none.texts()[0].find("\"seq\"")), "\"seq\":0,\"prefixes\":[],\"objects\":[]}");
  EXPECT_EQ(events[1]["totalObjects"], 0);
  EXPECT_EQ(events[1]["totalPrefixes"], 0);
}

TEST_F(BrowseFakeTest, BucketInAnotherRegionIsFoundThroughOneRedirectAndRemembered) {
  EventLog log;
  // A page size of 1 turns the three objects into three pages, which shows that the pages after
  // the redirect go straight to the new region.
  auto events = list({"acct-1", "far", "", std::nullopt, 1}, log);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3]["event"], "Done");
  EXPECT_EQ(events[3]["totalObjects"], 3);
  auto requests = fake_->requests("ListObjectsV2");
  ASSERT_EQ(requests.size(), 4u);  // the redirected first page, then three pages in eu-west-1
  EXPECT_EQ(requests[0]["region"], "us-east-1");
  EXPECT_EQ(requests[0]["status"], 301);
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i]["region"], "eu-west-1");
  // The region is remembered per account and bucket in the clients, outside the listing that found
  // it.
  EXPECT_EQ(h_.clients->learned_bucket_region("acct-1", "far"), "eu-west-1");

  // Only the server's request log is emptied here; the clients keep what they learnt, so the
  // second listing needs one request and no redirect.
  fake_->reset();
  EventLog again;
  events = list({"acct-1", "far", "", std::nullopt, std::nullopt}, again);
  ASSERT_EQ(events.size(), 2u);
  requests = fake_->requests("ListObjectsV2");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["region"], "eu-west-1");
}

TEST_F(BrowseFakeTest, RedirectNamingTheRegionInUseIsAFailureWithoutRetry) {
  // The answer redirects to us-east-1, the region the request was already signed for. Following it
  // would bring the same answer again, so the listing must fail after this one request.
  fake_->fault({{"operation", "ListObjectsV2"}, {"status", 301}, {"code", "PermanentRedirect"},
                {"headers", {{"x-amz-bucket-region", "us-east-1"}}}});
  EventLog log;
  auto events = list({"acct-1", "home", "photos/", std::nullopt, std::nullopt}, log);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "Failed");
  EXPECT_EQ(events[0]["error"]["kind"], "RegionRedirect");
  EXPECT_EQ(events[0]["error"]["region"], "us-east-1");
  EXPECT_EQ(fake_->requests("ListObjectsV2").size(), 1u);
}

TEST_F(BrowseFakeTest, CancelEndsARunningListingWithCancelled) {
  fake_->fault({{"operation", "ListObjectsV2"}, {"action", "stall"}, {"seconds", 20}});
  EventLog log;
  auto started = start_object_listing(h_.services(), h_.runtime.executor(), {"acct-1", "home", "big/"}, log.sink());
  ASSERT_TRUE(started.has_value());
  // The listing is registered by the time the start call returns, so a cancel sent at once can
  // find it.
  EXPECT_EQ(h_.registry->size(), 1u);
  // Cancel while the request stalls at the server; the answer would take 20 s.
  std::this_thread::sleep_for(300ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel_listing(*h_.registry, started->listing_id);
  auto events = log.wait_final(15s);
  // Ten seconds lies well under the 20 second stall, so passing shows that the cancel cut the
  // request off and did not wait for its answer.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s) << "the request in flight is dropped";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(log.texts()[0], "{\"event\":\"Failed\",\"listingId\":\"" + started->listing_id +
                                "\",\"accountContextId\":\"acct-1\",\"error\":{\"kind\":\"Cancelled\","
                                "\"message\":\"The listing was cancelled.\"}}");
  wait_registry_empty();
  // Cancelling an ended or unknown listing changes nothing.
  cancel_listing(*h_.registry, started->listing_id);
  // An id that was never given out takes the same path as an ended one: no event and no error.
  cancel_listing(*h_.registry, "lst-0-999");
  EXPECT_EQ(log.texts().size(), 1u);
}

TEST_F(BrowseFakeTest, CancelRightAfterTheReplySendsNoPage) {
  EventLog log;
  auto started = start_object_listing(h_.services(), h_.runtime.executor(), {"acct-1", "home", "big/"}, log.sink());
  ASSERT_TRUE(started.has_value());
  // There is no pause before this cancel, so it may hit the task before, during or after its first
  // request. The checks below allow for all three.
  cancel_listing(*h_.registry, started->listing_id);
  auto events = log.wait_final();
  // A page whose answer had already arrived may still come; nothing after the cancel.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["error"]["kind"], "Cancelled");
  // At most one page and the Cancelled event. Were the cancel noticed only at the end, all three
  // pages of big/ would come.
  EXPECT_LE(events.size(), 2u);
  EXPECT_LE(fake_->requests("ListObjectsV2").size(), 1u);
}

TEST_F(BrowseFakeTest, ClosedChannelStopsTheListingWithoutAFinalEvent) {
  // The log accepts two events and refuses the next one, which stands for a receiver that has gone
  // away.
  EventLog log(2);
  auto started =
      start_object_listing(h_.services(), h_.runtime.executor(), {"acct-1", "home", "big/", std::nullopt, 10},
                           log.sink());
  ASSERT_TRUE(started.has_value());
  log.wait_final();
  wait_registry_empty();
  EXPECT_EQ(log.texts().size(), 2u);
  EXPECT_EQ(log.refused(), 1u);
  // The third page was fetched before its event was refused; no fourth request follows, and no
  // Failed event is tried either, since a second refusal would have been counted.
  EXPECT_EQ(fake_->requests("ListObjectsV2").size(), 3u);
}

TEST_F(BrowseFakeTest, PageFailuresAreMappedAndEndTheListing) {
  EventLog missing;
  auto events = list({"acct-1", "no-such-bucket", "", std::nullopt, std::nullopt}, missing);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["error"]["kind"], "NoSuchBucket");
  EXPECT_EQ(events[0]["error"]["bucket"], "no-such-bucket");

  // With a page size of 1 the fault hits the second page, so the page already sent stays valid and
  // is followed by Failed instead of Done.
  fake_->fault({{"operation", "ListObjectsV2"}, {"attempt", 2}, {"status", 403}, {"code", "AccessDenied"}});
  EventLog denied;
  events = list({"acct-1", "home", "photos/", std::nullopt, 1}, denied);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "Page");
  EXPECT_EQ(events[1]["error"]["kind"], "AccessDenied");
}

TEST_F(BrowseFakeTest, ARepeatedPageTokenEndsTheListingAfterThatPage) {
  // The second answer hands back the token that was used to ask for it. Its rows are still
  // delivered, but going on would fetch the same page forever, so the listing fails without a
  // third request.
  fake_->fault({{"operation", "ListObjectsV2"}, {"attempt", 2}, {"action", "repeat_token"}});
  EventLog log;
  auto events = list({"acct-1", "home", "big/", "/", std::nullopt}, log);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event"], "Page");
  EXPECT_EQ(events[1]["event"], "Page");
  EXPECT_EQ(events[2]["error"]["kind"], "Internal");
  EXPECT_EQ(events[2]["error"]["message"], "The service repeated a listing page token.");
  EXPECT_EQ(fake_->requests("ListObjectsV2").size(), 2u);
  wait_registry_empty();
}

TEST_F(BrowseFakeTest, RefusedRequestsStartNothing) {
  // Each request breaks a single field, so the field named in the error shows which check refused
  // it. The sizes 0 and 1001 lie just outside the range of 1 to 1000.
  struct Case {
    ListObjectsRequest request;
    std::string field;
  };
  const std::vector<Case> cases = {
      {{"acct-1", "home", "", std::nullopt, 0}, "pageSize"},
      {{"acct-1", "home", "", std::nullopt, 1001}, "pageSize"},
      {{"acct-1", "bad bucket", "", std::nullopt, std::nullopt}, "bucket"},
      {{"acct-1", "home", "a\nb", std::nullopt, std::nullopt}, "prefix"},
      {{"acct-1", "home", "", "", std::nullopt}, "delimiter"},
  };
  for (const auto& c : cases) {
    EventLog log;
    auto started = start_object_listing(h_.services(), h_.runtime.executor(), c.request, log.sink());
    // Bad input is returned by the start call itself and not sent as an event, because no listing
    // exists yet that could report it.
    ASSERT_FALSE(started.has_value()) << c.field;
    const auto* invalid = started.error().get_if<errors::InvalidInput>();
    ASSERT_NE(invalid, nullptr) << c.field;
    EXPECT_EQ(invalid->field, c.field);
  }
  EventLog log;
  auto unknown = start_object_listing(h_.services(), h_.runtime.executor(), {"acct-x", "home", ""}, log.sink());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), CoreErrorKind::UnknownAccountContext);
  // Nothing was registered and nothing sent, for the unknown account as well as for all the bad
  // requests before it.
  EXPECT_EQ(h_.registry->size(), 0u);
  EXPECT_TRUE(fake_->requests("ListObjectsV2").empty());
}

TEST_F(BrowseFakeTest, AListingWhoseTaskThrowsEndsFailed) {
  // Without the co_return the lambda would be a plain function and throw when it is called. As a
  // coroutine it throws inside the running task, which is the case to be tested.
  detail::ListingRun throwing = [](detail::ListingTask) -> boost::asio::awaitable<void> {
    throw std::runtime_error("the page could not be read");
    co_return;
  };
  EventLog log;
  auto started = detail::start_listing(h_.services(), h_.runtime.executor(), {"acct-1", "home", ""}, log.sink(), throwing);
  ASSERT_TRUE(started.has_value());
  auto events = log.wait_final();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.back()["event"], "Failed");
  EXPECT_EQ(events.back()["listingId"], started->listing_id);
  EXPECT_EQ(events.back()["error"]["kind"], "Internal");
  // Checked without a wait: after an exception the entry has to be gone by the time the final
  // event is seen.
  EXPECT_EQ(h_.registry->size(), 0u);
}

TEST_F(BrowseFakeTest, DeletedObjectsOfAVersionedBucketAreListed) {
  for (const char* key : {"docs/a.txt", "docs/b.txt", "docs/c.txt", "docs/old/d.txt"}) ASSERT_TRUE(put("ver", key, key));
  // Only b and d end up deleted. The new version of c covers its delete marker, so c counts as
  // present again although a marker remains in its history.
  remove("ver", "docs/b.txt");
  remove("ver", "docs/c.txt");
  ASSERT_TRUE(put("ver", "docs/c.txt", "back again"));
  remove("ver", "docs/old/d.txt");
  // The same result is expected from the default page size and from pages of one entry, where a
  // key's versions are spread over several answers.
  for (std::optional<std::uint32_t> page_size : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{1}}) {
    EventLog log;
    auto started = start_deleted_listing(h_.services(), h_.runtime.executor(),
                                         {"acct-1", "ver", "docs/", std::nullopt, page_size}, log.sink());
    ASSERT_TRUE(started.has_value());
    auto events = log.wait_final();
    // The number of Page events depends on how the entries fall into pages, so only the minimum is
    // fixed: one page and Done.
    ASSERT_GE(events.size(), 2u);
    std::vector<std::string> keys;
    std::uint32_t seq = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      // The numbers run without gaps over the events that were sent.
      EXPECT_EQ(events[i]["seq"], seq++);
      for (auto& row : events[i]["deleted"]) {
        keys.push_back(row["key"]);
        EXPECT_FALSE(row["versionId"].get<std::string>().empty());
        EXPECT_TRUE(row["deletedAt"].is_number_integer());
      }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"docs/b.txt", "docs/old/d.txt"}));
    EXPECT_EQ(events.back(), json({{"event", "Done"},
                                   {"listingId", started->listing_id},
                                   {"accountContextId", "acct-1"},
                                   {"totalDeleted", 2},
                                   {"truncated", false}}));
  }
  EventLog folders;
  auto started = start_deleted_listing(h_.services(), h_.runtime.executor(), {"acct-1", "ver", "docs/", "/"},
                                       folders.sink());
  ASSERT_TRUE(started.has_value());
  auto events = folders.wait_final();
  ASSERT_EQ(events.size(), 2u);
  // The deleted d.txt is folded into docs/old/ and no longer counts as a row, so totalDeleted
  // drops from 2 to 1.
  EXPECT_EQ(events[0]["prefixes"], json::array({"docs/old/"}));
  EXPECT_EQ(events[0]["deleted"].size(), 1u);
  EXPECT_EQ(events[1]["totalDeleted"], 1);
}

TEST_F(BrowseFakeTest, DeletedListingFollowsARedirectAndFindsNothingWithoutAPage) {
  EventLog log;
  auto started = start_deleted_listing(h_.services(), h_.runtime.executor(), {"acct-1", "far", ""}, log.sink());
  ASSERT_TRUE(started.has_value());
  auto events = log.wait_final();
  // A deleted listing that finds nothing sends Done alone, unlike the object listing, which sends
  // an empty page first.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "Done");
  EXPECT_EQ(events[0]["totalDeleted"], 0);
  auto requests = fake_->requests("ListObjectVersions");
  // The first request is the redirected one and the second is the single page read in eu-west-1.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["region"], "eu-west-1");
  EXPECT_EQ(h_.clients->learned_bucket_region("acct-1", "far"), "eu-west-1");
}

TEST_F(BrowseFakeTest, DetailsOfAnObjectAndOfOneOfItsVersions) {
  auto first = put("ver", "report.txt", "first");
  ASSERT_TRUE(first.has_value());
  auto second = put("ver", "report.txt", "second body");
  ASSERT_TRUE(second.has_value());
  auto current = h_.run(head_object_details(h_.clients, {"acct-1", "ver", "report.txt", std::nullopt}));
  ASSERT_TRUE(current.has_value()) << core_error_display(current.error());
  // "second body" is 11 bytes and "first" is 5, so the size tells which version was read.
  EXPECT_EQ(current->size, 11u);
  EXPECT_EQ(current->version_id, second->version_id);
  EXPECT_EQ(current->etag, second->etag);
  ASSERT_TRUE(current->checksum.has_value()) << "checksums come back only in checksum mode";
  EXPECT_EQ(current->checksum->algorithm, "CRC64NVME");
  EXPECT_TRUE(current->last_modified.has_value());
  auto heads = fake_->requests("HeadObject");
  ASSERT_EQ(heads.size(), 1u);
  // The checksum is returned only if the request asks for it with this header.
  EXPECT_EQ(heads[0]["headers"].value("x-amz-checksum-mode", ""), "ENABLED");

  // Naming the version id reads the older content although a newer version lies on top of it.
  auto older = h_.run(head_object_details(h_.clients, {"acct-1", "ver", "report.txt", first->version_id}));
  ASSERT_TRUE(older.has_value()) << core_error_display(older.error());
  EXPECT_EQ(older->size, 5u);
  EXPECT_EQ(older->version_id, first->version_id);
  const std::string text = object_details_json(*older);
  EXPECT_TRUE(text.starts_with("{\"bucket\":\"ver\",\"key\":\"report.txt\",\"size\":5,\"lastModified\":")) << text;
  EXPECT_NE(text.find("\"serverSideEncryption\":"), std::string::npos);

  auto missing = h_.run(head_object_details(h_.clients, {"acct-1", "ver", "nothing-here", std::nullopt}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), CoreError::no_such_key("ver", "nothing-here", "The object does not exist."));

  // An empty version id is refused and not taken as "current", so a caller that lost the id does
  // not get details of another version.
  auto empty_version = h_.run(head_object_details(h_.clients, {"acct-1", "ver", "report.txt", std::string()}));
  ASSERT_FALSE(empty_version.has_value());
  EXPECT_EQ(empty_version.error(),
            CoreError::invalid_input("versionId", "A version id must not be empty; use null for the current version."));
}

TEST_F(BrowseFakeTest, DetailsRefusedInChecksumModeAreReadOnceMoreWithoutIt) {
  ASSERT_TRUE(put("ver", "kms.txt", "sealed").has_value());
  // Drops the put from the request log, so only the HEAD requests made for the details are counted
  // below.
  fake_->reset();
  // As for an SSE-KMS object read by a user without kms:Decrypt: only checksum mode is refused.
  fake_->fault({{"operation", "HeadObject"}, {"request_headers", {{"x-amz-checksum-mode", "ENABLED"}}}, {"times", 5},
                {"status", 403}, {"code", "AccessDenied"}});
  auto details = h_.run(head_object_details(h_.clients, {"acct-1", "ver", "kms.txt", std::nullopt}));
  ASSERT_TRUE(details.has_value()) << core_error_display(details.error());
  EXPECT_EQ(details->size, 6u);
  // The details are complete except for the checksum; its absence must not turn a readable object
  // into an error.
  EXPECT_FALSE(details->checksum.has_value());
  auto heads = fake_->requests("HeadObject");
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[1]["headers"].value("x-amz-checksum-mode", ""), "");

  // Refused without checksum mode too: the refusal is the answer, after one retry only.
  fake_->reset();
  // This fault has no header condition, so it meets both forms of the request. It is good for five
  // uses, more than are needed, so the count of two shows that the code stops by itself.
  fake_->fault({{"operation", "HeadObject"}, {"times", 5}, {"status", 403}, {"code", "AccessDenied"}});
  auto denied = h_.run(head_object_details(h_.clients, {"acct-1", "ver", "kms.txt", std::nullopt}));
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().kind(), CoreErrorKind::AccessDenied);
  EXPECT_EQ(fake_->requests("HeadObject").size(), 2u);
}

TEST_F(BrowseFakeTest, DetailsFollowOneRedirectAndTheNextReadGoesStraightThere) {
  auto details = h_.run(head_object_details(h_.clients, {"acct-1", "far", "one", std::nullopt}));
  ASSERT_TRUE(details.has_value()) << core_error_display(details.error());
  // The body "far away" has 8 bytes, so the details come from the answer after the redirect.
  EXPECT_EQ(details->size, 8u);
  ASSERT_EQ(fake_->requests("HeadObject").size(), 2u);
  fake_->reset();
  ASSERT_TRUE(h_.run(head_object_details(h_.clients, {"acct-1", "far", "two", std::nullopt})).has_value());
  auto heads = fake_->requests("HeadObject");
  ASSERT_EQ(heads.size(), 1u);
  // The region was learnt for the bucket, so it serves another key as well.
  EXPECT_EQ(heads[0]["region"], "eu-west-1");
}

TEST_F(BrowseFakeTest, PresignedLinkWorksBeforeItExpiresAndIsRefusedAfter) {
  // The bucket's region is not known yet and is part of the signature, so it has to be found
  // before the link is made; a link signed for us-east-1 would be refused.
  auto link = h_.run(presign_get_object(h_.clients, {"acct-1", "far", "one", 60}));
  ASSERT_TRUE(link.has_value()) << core_error_display(link.error());
  EXPECT_NE(link->url.find("X-Amz-Expires=60"), std::string::npos);
  EXPECT_NE(link->url.find("eu-west-1"), std::string::npos) << "signed for the bucket's region: " << link->url;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // The expiry is in milliseconds, and now is read after the link was made, so five seconds of
  // slack cover the time between.
  EXPECT_NEAR(static_cast<double>(link->expires_at), static_cast<double>(now + 60'000), 5'000.0);
  std::string body;
  EXPECT_EQ(curl_status(link->url, &body), 200);
  EXPECT_EQ(body, "far away");
  // Moves the server's clock 120 seconds ahead, past the 60 seconds of the link, so the test need
  // not wait. It is set back below because the server is shared with the other tests.
  fake_->control("POST", "clock", {{"offset", 120}});
  EXPECT_EQ(curl_status(link->url), 403);
  fake_->control("POST", "clock", {{"offset", 0}});

  // A learnt region costs no HEAD; a missing key still gives a link.
  fake_->reset();
  ASSERT_TRUE(h_.run(presign_get_object(h_.clients, {"acct-1", "far", "two", std::nullopt})).has_value());
  EXPECT_TRUE(fake_->requests("HeadObject").empty());
  // The region of home is not learnt yet, which costs one HEAD. That request finds no object but
  // still settles the region, so the link is made.
  auto missing = h_.run(presign_get_object(h_.clients, {"acct-1", "home", "not-there", std::nullopt}));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(fake_->requests("HeadObject").size(), 1u);

  // The values just outside both ends are refused, while the upper end itself, 604800 or 7 times
  // 86400 seconds, is accepted below.
  for (std::int64_t bad : {0, 604801}) {
    auto refused = h_.run(presign_get_object(h_.clients, {"acct-1", "home", "k", bad}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), CoreError::invalid_input("expiresInSecs",
                                                        "Expiry must be between 1 second and 604800 seconds (7 days)."));
  }
  EXPECT_TRUE(h_.run(presign_get_object(h_.clients, {"acct-1", "home", "k", 604800})).has_value());
}

TEST_F(BrowseFakeTest, VersioningStatesRedirectsAndUnreadableStates) {
  EXPECT_EQ(h_.run(buckets_get_versioning(h_.clients, "acct-1", "home")), VersioningState::Unversioned);
  EXPECT_EQ(h_.run(buckets_get_versioning(h_.clients, "acct-1", "ver")), VersioningState::Enabled);
  // The state is reached through a redirect, and the region found on the way is kept for later
  // calls.
  EXPECT_EQ(h_.run(buckets_get_versioning(h_.clients, "acct-1", "far")), VersioningState::Unversioned);
  EXPECT_EQ(h_.clients->learned_bucket_region("acct-1", "far"), "eu-west-1");
  auto gone = h_.run(buckets_get_versioning(h_.clients, "acct-1", "no-such-bucket"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), CoreErrorKind::NoSuchBucket);
  fake_->fault({{"operation", "GetBucketVersioning"}, {"status", 403}, {"code", "AccessDenied"}});
  // Being denied the versioning state is no error for the caller: it becomes Unknown. A bucket
  // that does not exist, as above, is still reported as a failure.
  EXPECT_EQ(h_.run(buckets_get_versioning(h_.clients, "acct-1", "ver")), VersioningState::Unknown);
  auto bad = h_.run(buckets_get_versioning(h_.clients, "acct-1", "a bucket"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), CoreErrorKind::InvalidInput);
}

TEST_F(BrowseFakeTest, BucketsWithTheirRegionsAreListedAndRemembered) {
  auto rows = h_.run(list_buckets_with_regions(h_.clients, "acct-1"));
  ASSERT_TRUE(rows.has_value()) << core_error_display(rows.error());
  std::map<std::string, std::optional<std::string>> regions;
  for (const auto& r : *rows) {
    regions[r.name] = r.region;
    EXPECT_TRUE(r.created_at.has_value());
  }
  // A bucket absent from the answer would be added here with no region and fail the comparison.
  EXPECT_EQ(regions["far"], "eu-west-1");
  EXPECT_EQ(regions["home"], "us-east-1");
  EXPECT_TRUE(fake_->requests("GetBucketLocation").empty()) << "the listing names every region";
  // The regions in the listing are remembered like those from a redirect, so a later request to
  // far can go to eu-west-1 at once.
  EXPECT_EQ(h_.clients->learned_bucket_region("acct-1", "far"), "eu-west-1");
  const std::string text = bucket_summaries_json(*rows);
  EXPECT_NE(text.find("{\"name\":\"far\",\"region\":\"eu-west-1\",\"createdAt\":"), std::string::npos) << text;

  // Without the right to list buckets the call fails as a whole; it does not return an empty list
  // that would look like an account without buckets.
  fake_->fault({{"operation", "ListBuckets"}, {"status", 403}, {"code", "AccessDenied"}});
  auto denied = h_.run(list_buckets_with_regions(h_.clients, "acct-1"));
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().kind(), CoreErrorKind::AccessDenied);
}

TEST_F(BrowseFakeTest, RowsLeaveOutWhatTheAnswerLeavesOut) {
  fake_->fault({{"operation", "ListObjectsV2"},
                {"action", "omit_elements"},
                {"elements", {"ETag", "StorageClass", "LastModified"}}});
  EventLog log;
  auto events = list({"acct-1", "home", "photos/", "/", std::nullopt}, log);
  ASSERT_EQ(events.size(), 2u);
  // The count stays at two: a row without these elements is kept and its values are null, not
  // empty strings or zero.
  ASSERT_EQ(events[0]["objects"].size(), 2u);
  for (const auto& row : events[0]["objects"]) {
    EXPECT_TRUE(row["etag"].is_null()) << row;
    EXPECT_TRUE(row["storageClass"].is_null()) << row;
    EXPECT_TRUE(row["lastModified"].is_null()) << row;
  }
}

TEST_F(BrowseFakeTest, DeletedListingFailsOnARepeatedMarkerAndEndsTruncatedAtItsPageBudget) {
  // Each key leaves a version and a delete marker, so the four keys make eight entries and pages
  // of one entry are enough for both limits tested here.
  for (const char* key : {"gone/a", "gone/b", "gone/c", "gone/d"}) {
    ASSERT_TRUE(put("ver", key, key));
    remove("ver", key);
  }
  fake_->fault({{"operation", "ListObjectVersions"}, {"attempt", 2}, {"action", "repeat_token"}});
  EventLog repeated;
  ASSERT_TRUE(start_deleted_listing(h_.services(), h_.runtime.executor(), {"acct-1", "ver", "gone/", std::nullopt, 1},
                                    repeated.sink()));
  auto events = repeated.wait_final();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "Failed");
  EXPECT_EQ(events.back()["error"]["message"], "The service repeated a listing page marker.");
  // A repeated marker is an error here too, and no third request is sent.
  EXPECT_EQ(fake_->requests("ListObjectVersions").size(), 2u);

  fake_->reset();
  auto services = h_.services();
  // The budget counts pages asked of the server, not rows found. Three of the eight entries are
  // read, then the listing ends with Done and truncated set, so the receiver knows that more may
  // exist.
  services.deleted_page_budget = 3;
  EventLog budget;
  auto started = start_deleted_listing(services, h_.runtime.executor(), {"acct-1", "ver", "gone/", std::nullopt, 1},
                                       budget.sink());
  ASSERT_TRUE(started.has_value());
  events = budget.wait_final();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "Done");
  EXPECT_EQ(events.back()["truncated"], true);
  EXPECT_EQ(fake_->requests("ListObjectVersions").size(), 3u);
}

TEST_F(BrowseFakeTest, BucketPagesStopAtARepeatedTokenAndAtThePageCap) {
  // Six more buckets make ten, which at two to a page takes five requests.
  for (int i = 0; i < 6; ++i) add_bucket("page-" + std::to_string(i));
  fake_->control("POST", "s3/settings", {{"bucket_page_size", 2}});
  auto names = [](const std::vector<BucketSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  };

  auto all = h_.run(list_buckets_with_regions(h_.clients, "acct-1"));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 10u);
  EXPECT_EQ(fake_->requests("ListBuckets").size(), 5u);

  fake_->reset();
  fake_->fault({{"operation", "ListBuckets"}, {"attempt", 2}, {"action", "repeat_token"}});
  auto repeated = h_.run(list_buckets_with_regions(h_.clients, "acct-1"));
  ASSERT_TRUE(repeated.has_value()) << "a repeated token ends the listing with what it has";
  // Two pages of two names were read before the repeat was noticed. Here that is no failure,
  // unlike in the object listing, because a partial list of buckets is still of use.
  EXPECT_EQ(names(*repeated), (std::vector<std::string>{"empty", "far", "home", "page-0"}));
  EXPECT_EQ(fake_->requests("ListBuckets").size(), 2u);

  fake_->reset();
  auto capped = h_.run(list_buckets_with_regions(h_.clients, "acct-1", {.max_pages = 3}));
  ASSERT_TRUE(capped.has_value()) << "reaching the page cap is not an error";
  // Three pages of two names each; the other four buckets are left out without an error.
  EXPECT_EQ(capped->size(), 6u);
  EXPECT_EQ(fake_->requests("ListBuckets").size(), 3u);
}

TEST_F(BrowseFakeTest, RegionLookupsAreCappedAndRunOneBatchAtATime) {
  for (int i = 0; i < 16; ++i) {
    char name[16];
    // The padded number keeps the order of names equal to the order of numbers, and the seven
    // characters fit the buffer with their end mark.
    std::snprintf(name, sizeof name, "look-%02d", i);
    add_bucket(name, {{"region", i % 2 ? "eu-west-1" : "us-east-1"}});
  }
  // With the regions left out of the listing, each bucket has to be placed by a lookup of its own.
  fake_->fault({{"operation", "ListBuckets"}, {"action", "omit_elements"}, {"elements", {"BucketRegion"}}});
  // The first lookup is held back: the next batch must wait for it.
  fake_->fault({{"operation", "GetBucketLocation"}, {"attempt", 1}, {"action", "stall"}, {"seconds", 2}});
  // Twelve lookups in batches of eight make one batch of eight and one of four.
  auto rows = h_.run(list_buckets_with_regions(h_.clients, "acct-1", {.max_region_lookups = 12, .lookup_batch = 8}));
  ASSERT_TRUE(rows.has_value()) << core_error_display(rows.error());
  auto lookups = fake_->requests("GetBucketLocation");
  ASSERT_EQ(lookups.size(), 12u) << "only the first 12 unplaced buckets are looked up";
  std::vector<double> arrived;
  for (const auto& r : lookups) arrived.push_back(r["time"].get<double>());
  // Sorted so that the checks depend on the arrival times alone and not on the order of the log.
  std::sort(arrived.begin(), arrived.end());
  EXPECT_LT(arrived[7] - arrived[0], 1.5) << "the first batch is sent together";
  // The stall lasts 2 seconds and the limit is 1.5, which leaves room for timing noise. If lookups
  // were started as soon as a place became free, the ninth would arrive early and fail this.
  EXPECT_GE(arrived[8] - arrived[0], 1.5) << "the second batch waits for the slowest lookup of the first";
  ASSERT_EQ(rows->size(), 20u);
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& r = (*rows)[i];
    SCOPED_TRACE(r.name);
    // By name the rows are empty, far, home, look-00 to look-15 and ver. The first twelve end with
    // look-08; the later ones stay in the list without a region.
    EXPECT_EQ(r.region.has_value(), i < 12);
  }
  EXPECT_EQ((*rows)[1].region, "eu-west-1");
  // Regions found by a lookup are remembered as well. look-01 has an odd number and was therefore
  // made in eu-west-1.
  EXPECT_EQ(h_.clients->learned_bucket_region("acct-1", "look-01"), "eu-west-1");
}

}  // namespace
}  // namespace qv::browse::test
