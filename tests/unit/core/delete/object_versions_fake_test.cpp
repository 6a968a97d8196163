// The versions list of one key against our S3 fake: only that key, newest first, markers
// paged, the row cut, the page budget, repeated markers and one redirect.
#include <gtest/gtest.h>

#include "core/delete/object_versions.h"
#include "delete_test_support.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::del::test {
namespace {

using nlohmann::json;

class ObjectVersionsFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // working fake.
    ASSERT_TRUE(delete_fake().ok()) << "the S3 fake did not start";
    // Clears the recorded requests but keeps stored objects: later tests here write versions,
    // reset, and still list them. Request counts therefore start from the last reset.
    delete_fake().reset();
  }
  // The tests move the fake's clock forward, so it goes back to offset 0 before another test uses
  // it.
  void TearDown() override { delete_fake().control("POST", "clock", {{"offset", 0}}); }
  std::expected<ObjectVersions, CoreError> versions(std::string bucket, std::string key, VersionsLimits limits = {}) {
    return d_.h.run(list_object_versions(d_.h.clients, {"acct-1", std::move(bucket), std::move(key)}, limits));
  }
  // `count` versions of a key, each ten seconds after the one before.
  void put_versions(const std::string& key, int count) {
    for (int i = 0; i < count; ++i) {
      // The step counter runs on across calls, so everything written later in a test is also dated
      // later. For example, put_versions of 2 uses offsets 0 and 10, and the next write uses 20.
      // The strict newest-first checks depend on these distinct times.
      delete_fake().control("POST", "clock", {{"offset", 10 * (clock_step_++)}});
      put("ver", key, "v" + std::to_string(i));
    }
  }
  // Deleting without a version id leaves the old versions in place and puts a delete marker on top
  // as the latest entry.
  void delete_current(const std::string& key) {
    delete_fake().control("POST", "clock", {{"offset", 10 * (clock_step_++)}});
    auto client = d_.h.clients->s3_client_for_bucket("acct-1", "ver", s3::ClientKind::Browse);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(d_.h.run(aws::s3::delete_object(*client->client, {"ver", key})).has_value());
  }
  DeleteHarness d_;
  int clock_step_ = 0;
};

TEST_F(ObjectVersionsFakeTest, KeyWithoutVersionsAnswersAnEmptyCompleteList) {
  // A key that was never written is no error: the answer is an empty list that counts as complete.
  auto listed = versions("ver", "never-written");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(object_versions_json(*listed), R"({"versions":[],"truncated":false})");
}

TEST_F(ObjectVersionsFakeTest, OnlyTheKeyItselfLatestMarkerFirstThenNewest) {
  // S3 filters a versions listing by prefix, and "a/b" is also a prefix of "a/b/c" and "a/bc".
  // Those neighbours are there to prove that rows of other keys are dropped.
  put_versions("a/b", 2);
  put_versions("a/b/c", 1);
  put_versions("a/bc", 1);
  delete_current("a/b");
  // Starts the request log afresh, so the final count covers just the listing under test.
  delete_fake().reset();
  auto listed = versions("ver", "a/b");
  ASSERT_TRUE(listed.has_value()) << core_error_display(listed.error());
  EXPECT_FALSE(listed->truncated);
  ASSERT_EQ(listed->versions.size(), 3u);
  const auto& rows = listed->versions;
  EXPECT_TRUE(rows[0].is_delete_marker);
  EXPECT_TRUE(rows[0].is_latest);
  // A delete marker has no content, so its size is 0 and its etag and storage class are absent,
  // which the JSON writes as null.
  EXPECT_EQ(rows[0].size, 0u);
  EXPECT_FALSE(rows[0].etag.has_value());
  EXPECT_FALSE(rows[0].storage_class.has_value());
  for (const auto& r : rows) EXPECT_EQ(r.key, "a/b");
  EXPECT_GT(*rows[1].last_modified, *rows[2].last_modified);
  // The newest real version holds "v1", which is two bytes.
  EXPECT_EQ(rows[1].size, 2u);
  EXPECT_EQ(rows[1].storage_class, "STANDARD");
  EXPECT_TRUE(rows[1].etag->starts_with("\""));
  // An ordered parse keeps the members as written. The plain json type would sort them by name and
  // hide a change of order.
  auto text = nlohmann::ordered_json::parse(object_versions_json(*listed));
  std::vector<std::string> members;
  for (auto& [k, v] : text["versions"][1].items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"key", "versionId", "isLatest", "isDeleteMarker", "size",
                                               "lastModified", "etag", "storageClass"}));
  EXPECT_EQ(text["versions"][0]["etag"], nullptr);
  EXPECT_EQ(text.back(), false);
  EXPECT_EQ(delete_fake().requests("ListObjectVersions").size(), 1u);
}

TEST_F(ObjectVersionsFakeTest, PagingStopsByTheRowCutAndTheMarkers) {
  put_versions("four", 4);
  put_versions("five", 5);
  put_versions("seven", 7);
  struct Case {
    const char* key;
    VersionsLimits limits;
    std::size_t rows;
    bool truncated;
    std::size_t requests;
  };
  // How the counts arise: five versions in pages of 2 take 2 + 2 + 1 rows, so three requests, and
  // the last page has no further markers, hence not truncated. Seven in pages of 5 fill the cut
  // with the first page while more remain, so one request is enough to know the list is truncated.
  // With max_pages 3 and pages of 2 the list ends at 6 rows, well below the cut of 50, and is
  // still marked truncated.
  const std::vector<Case> cases = {
      {"four", {.page_size = 2, .max_rows = 5}, 4, false, 2},
      {"five", {.page_size = 2, .max_rows = 5}, 5, false, 3},    // exactly the cut, no further page
      {"five", {.page_size = 5, .max_rows = 5}, 5, false, 1},
      {"seven", {.page_size = 5, .max_rows = 5}, 5, true, 1},    // the cut with more of the key behind it
      {"seven", {.page_size = 3, .max_rows = 5}, 5, true, 2},    // 6 held, newest 5 kept
      {"seven", {.page_size = 2, .max_rows = 50, .max_pages = 3}, 6, true, 3},  // the page budget
  };
  for (const auto& c : cases) {
    delete_fake().reset();
    auto listed = versions("ver", c.key, c.limits);
    ASSERT_TRUE(listed.has_value()) << c.key;
    EXPECT_EQ(listed->versions.size(), c.rows) << c.key << " page " << c.limits.page_size;
    EXPECT_EQ(listed->truncated, c.truncated) << c.key << " page " << c.limits.page_size;
    EXPECT_EQ(delete_fake().requests("ListObjectVersions").size(), c.requests) << c.key << " page " << c.limits.page_size;
    for (std::size_t i = 1; i < listed->versions.size(); ++i)
      EXPECT_GT(*listed->versions[i - 1].last_modified, *listed->versions[i].last_modified) << c.key;
  }
  // The newest six of seven, the latest first: the oldest is the one left out.
  auto kept = versions("ver", "seven", {.page_size = 3, .max_rows = 6});
  // Two pages of 3 meet the cut of 6 exactly, so the last kept row must be the sixth newest, index
  // 5 of the full list.
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->versions[0].is_latest);
  auto all = versions("ver", "seven");
  ASSERT_EQ(all->versions.size(), 7u);
  EXPECT_EQ(kept->versions.back().version_id, all->versions[5].version_id);
}

TEST_F(ObjectVersionsFakeTest, RepeatedMarkersFailTheList) {
  put_versions("again", 5);
  // Five versions in pages of 2 need more than one request, and the fault acts on the second. The
  // whole list then fails: following the same marker again could loop, and the rows already read
  // are not returned.
  delete_fake().fault({{"operation", "ListObjectVersions"}, {"action", "repeat_token"}, {"attempt", 2}});
  auto listed = versions("ver", "again", {.page_size = 2});
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), CoreError::internal("The service repeated a listing page marker."));
}

TEST_F(ObjectVersionsFakeTest, OneRedirectReachesTheBucketsRegionWhichIsLearnt) {
  // The listing starts in us-east-1 while this bucket answers from eu-west-1, so one redirect is
  // needed. The region found is kept with the clients.
  put("far", "away.txt");
  auto listed = versions("far", "away.txt");
  ASSERT_TRUE(listed.has_value()) << core_error_display(listed.error());
  ASSERT_EQ(listed->versions.size(), 1u);
  std::vector<std::string> regions;
  for (auto& r : delete_fake().requests("ListObjectVersions")) regions.push_back(r["region"]);
  EXPECT_EQ(regions, (std::vector<std::string>{"us-east-1", "eu-west-1"}));
  EXPECT_EQ(d_.h.clients->learned_bucket_region("acct-1", "far"), "eu-west-1");
  // A second redirect on the retried page is the answer.
  d_.h.clients->forget_account_clients("acct-1");
  // The fault fires twice, for the first request and for its retry, so the second redirect comes
  // back as the error and no third region is tried.
  delete_fake().fault({{"operation", "ListObjectVersions"}, {"status", 301}, {"code", "PermanentRedirect"},
                       {"headers", {{"x-amz-bucket-region", "ap-south-1"}}}, {"times", 2}});
  auto twice = versions("far", "away.txt");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind(), CoreErrorKind::RegionRedirect);
}

}  // namespace
}  // namespace qv::del::test
