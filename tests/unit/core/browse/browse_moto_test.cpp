// The browsing commands against moto with signature checking on.
#include <boost/asio/co_spawn.hpp>

#include "browse_test_support.h"
#include "core/browse/bucket_list.h"
#include "core/browse/bucket_versioning.h"
#include "core/browse/deleted_listing.h"
#include "core/browse/object_details.h"
#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_object.h"
#include "s3_test_support.h"

namespace qv::browse::test {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using aws::test::MotoPeer;

// Bucket set-up is not one of our operations; it goes through the same signed client.
asio::awaitable<bool> create_bucket(std::shared_ptr<const aws::AwsClient> client, std::string name,
                                    std::string region, bool versioned) {
  // The result is false as soon as a request fails, so a versioned bucket counts as made only when
  // both the creation and the versioning change went through.
  aws::AwsRequest r;
  r.method = "PUT";
  r.bucket = name;
  // S3 takes us-east-1 as the default and does not accept it as a LocationConstraint, so that
  // region is sent without a body; eu-west-1, for instance, is named in the XML.
  if (region != "us-east-1")
    r.body = std::string("<CreateBucketConfiguration><LocationConstraint>") + region +
             "</LocationConstraint></CreateBucketConfiguration>";
  auto made_op = client->send(std::move(r));
  auto made = co_await std::move(made_op);
  if (!made) co_return false;
  if (!versioned) co_return true;
  aws::AwsRequest v;
  v.method = "PUT";
  v.bucket = name;
  // The versioning sub-resource makes this PUT a configuration change on the existing bucket
  // instead of a second creation, so it has to follow the first request.
  v.query.push_back({"versioning", ""});
  v.body = std::string("<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>");
  auto set_op = client->send(std::move(v));
  auto set = co_await std::move(set_op);
  co_return set.has_value();
}

// Writes one object after another and stops at the first failure, so parallel writing comes from
// spawning several of these with different prefixes.
asio::awaitable<bool> put_many(std::shared_ptr<const aws::AwsClient> client, std::string bucket, std::string prefix,
                               int count) {
  for (int i = 0; i < count; ++i) {
    aws::s3::PutObjectRequest p;
    p.bucket = bucket;
    // Counting from 10000 keeps the numbers at five digits, so key order matches write order: with
    // 625 objects the suffixes run from 10000 to 10624.
    p.key = prefix + std::to_string(10000 + i);
    p.body = std::string("x");
    auto op = aws::s3::put_object(*client, std::move(p));
    auto put = co_await std::move(op);
    if (!put) co_return false;
  }
  co_return true;
}

class BrowseMotoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without moto the suite set-up ends quietly here, and SetUp then reports the failure for the
    // test itself.
    if (!MotoPeer::get().ok()) return;
    // The static set-up runs before a fixture object exists, so it cannot use h_ and builds a
    // short-lived harness with its own account id.
    BrowseHarness h;
    h.directory->add("setup", MotoPeer::get().url(), MotoPeer::get().credentials().access_key_id,
                     MotoPeer::get().credentials().secret_access_key);
    auto client = h.clients->s3_client_for_region("setup", "us-east-1", s3::ClientKind::Browse);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(h.run(create_bucket(client->client, "moto-home", "us-east-1", false)));
    ASSERT_TRUE(h.run(create_bucket(client->client, "moto-far", "eu-west-1", false)));
    ASSERT_TRUE(h.run(create_bucket(client->client, "moto-ver", "us-east-1", true)));
    // This key lies outside "big-": a listing that ignored its prefix would count 2,501 objects
    // instead of 2,500.
    ASSERT_TRUE(h.run(put_many(client->client, "moto-home", "other-", 1)));
  }
  // The 2,500 objects under "big-", written only by the tests that list them: each test runs in
  // a process of its own, and the writes are most of a test's time.
  void put_big_prefix() {
    // Four writers with 625 objects each give the 2,500. The writer number in the prefix, as in
    // "big-0-10000" and "big-3-10000", keeps them from overwriting each other's keys.
    std::vector<std::future<bool>> writers;
    for (int w = 0; w < 4; ++w) {
      writers.push_back(asio::co_spawn(asio::make_strand(h_.runtime.executor()),
                                       put_many(client(), "moto-home", "big-" + std::to_string(w) + "-", 625),
                                       asio::use_future));
    }
    // Each get() blocks until its writer is done, so a listing started after this helper sees the
    // full set.
    for (auto& w : writers) ASSERT_TRUE(w.get());
  }
  void SetUp() override {
    ASSERT_TRUE(MotoPeer::get().ok()) << "moto did not start";
    h_.directory->add("acct-1", MotoPeer::get().url(), MotoPeer::get().credentials().access_key_id,
                      MotoPeer::get().credentials().secret_access_key);
  }
  std::shared_ptr<const aws::AwsClient> client() {
    auto handle = h_.clients->s3_client_for_region("acct-1", "us-east-1", s3::ClientKind::Browse);
    EXPECT_TRUE(handle.has_value());
    return handle->client;
  }
  // GoogleTest builds a new fixture for each test, so the accounts, the listing registry and the
  // client cache start fresh; SetUp must add "acct-1" before anything resolves it.
  BrowseHarness h_;
};

TEST_F(BrowseMotoTest, BucketsWithTheirRegionsFromLocationLookups) {
  auto rows = h_.run(list_buckets_with_regions(h_.clients, "acct-1"));
  ASSERT_TRUE(rows.has_value()) << core_error_display(rows.error());
  // Keyed by name, so the order of the rows does not matter. A bucket missing from the rows reads
  // as an empty optional and fails its comparison.
  std::map<std::string, std::optional<std::string>> regions;
  for (const auto& r : *rows) regions[r.name] = r.region;
  EXPECT_EQ(regions["moto-home"], "us-east-1");
  EXPECT_EQ(regions["moto-far"], "eu-west-1");
  EXPECT_EQ(regions["moto-ver"], "us-east-1");
  // Listing the buckets must also leave the region with the shared clients, where later calls for
  // the bucket can find it.
  EXPECT_EQ(h_.clients->learned_bucket_region("acct-1", "moto-far"), "eu-west-1");
}

TEST_F(BrowseMotoTest, PrefixOf2500ObjectsStreamsThreePagesThenDone) {
  put_big_prefix();
  EventLog log;
  // moto refuses a "/" in a signed query value, so folders are left to the fake's tests.
  auto started = start_object_listing(h_.services(), h_.runtime.executor(), {"acct-1", "moto-home", "big-"},
                                      log.sink());
  ASSERT_TRUE(started.has_value());
  auto events = log.wait_final();
  // Three pages and the closing Done. S3 returns at most 1,000 keys per response, so 2,500 keys
  // need at least three. The count is asserted because the checks below index up to events[3].
  ASSERT_EQ(events.size(), 4u) << (events.empty() ? "" : events.back().dump());
  std::size_t objects = 0;
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["event"], "Page");
    EXPECT_EQ(events[i]["seq"], i);
    objects += events[i]["objects"].size();
  }
  EXPECT_EQ(objects, 2500u);
  EXPECT_EQ(events[3]["event"], "Done");
  EXPECT_EQ(events[3]["totalObjects"], 2500);
  EXPECT_EQ(events[3]["totalPrefixes"], 0);
  EXPECT_EQ(events[0]["objects"][0]["size"], 1);
  EXPECT_TRUE(events[0]["objects"][0]["lastModified"].is_number_integer());
}

TEST_F(BrowseMotoTest, CancelEndsTheListing) {
  put_big_prefix();
  EventLog log;
  auto started = start_object_listing(h_.services(), h_.runtime.executor(), {"acct-1", "moto-home", "big-"},
                                      log.sink());
  ASSERT_TRUE(started.has_value());
  // Pages may already have been delivered when the cancel takes effect, so only the last event is
  // checked, not how many came before it.
  cancel_listing(*h_.registry, started->listing_id);
  auto events = log.wait_final();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "Failed");
  EXPECT_EQ(events.back()["error"], json({{"kind", "Cancelled"}, {"message", "The listing was cancelled."}}));
}

TEST_F(BrowseMotoTest, VersioningDeletedObjectsAndDetailsOfVersions) {
  EXPECT_EQ(h_.run(buckets_get_versioning(h_.clients, "acct-1", "moto-ver")), VersioningState::Enabled);
  EXPECT_EQ(h_.run(buckets_get_versioning(h_.clients, "acct-1", "moto-home")), VersioningState::Unversioned);

  auto c = client();
  // Ids in write order: versions[0] belongs to "one" with 3 bytes, versions[1] to "second" with 6,
  // so the size alone shows which version was described.
  std::vector<std::string> versions;
  for (const char* body : {"one", "second"}) {
    aws::s3::PutObjectRequest p{"moto-ver", "notes.txt"};
    p.body = std::string(body);
    auto put = h_.run(aws::s3::put_object(*c, std::move(p)));
    ASSERT_TRUE(put.has_value());
    versions.push_back(put->version_id.value_or(""));
  }
  aws::s3::PutObjectRequest gone{"moto-ver", "gone.txt"};
  gone.body = std::string("bye");
  ASSERT_TRUE(h_.run(aws::s3::put_object(*c, std::move(gone))).has_value());
  // Deleting without a version id in a versioned bucket adds a delete marker on top and keeps the
  // old data, which is what makes gone.txt a deleted object that can still be listed.
  ASSERT_TRUE(h_.run(aws::s3::delete_object(*c, {"moto-ver", "gone.txt"})).has_value());

  auto current = h_.run(head_object_details(h_.clients, {"acct-1", "moto-ver", "notes.txt", std::nullopt}));
  ASSERT_TRUE(current.has_value()) << core_error_display(current.error());
  EXPECT_EQ(current->size, 6u);
  EXPECT_EQ(current->version_id, versions[1]);
  auto first = h_.run(head_object_details(h_.clients, {"acct-1", "moto-ver", "notes.txt", versions[0]}));
  ASSERT_TRUE(first.has_value()) << core_error_display(first.error());
  EXPECT_EQ(first->size, 3u);
  EXPECT_EQ(first->version_id, versions[0]);

  EventLog log;
  auto started = start_deleted_listing(h_.services(), h_.runtime.executor(), {"acct-1", "moto-ver", ""}, log.sink());
  ASSERT_TRUE(started.has_value());
  auto events = log.wait_final();
  // One page and the closing event. notes.txt must not appear, since its newest version is an
  // object and not a delete marker.
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(events[0]["deleted"].size(), 1u);
  EXPECT_EQ(events[0]["deleted"][0]["key"], "gone.txt");
  EXPECT_EQ(events[1]["totalDeleted"], 1);
  EXPECT_EQ(events[1]["truncated"], false);
}

}  // namespace
}  // namespace qv::browse::test
