// Expanding a download selection against the S3 fake: chosen keys, flat prefix listings, the
// object bound, and listings that would otherwise end with a silently partial set.
#include <algorithm>

#include "browse_test_support.h"
#include "core/transfer/enqueue/download_expand.h"
#include "fake_peer.h"

namespace qv::transfer {
namespace {

using browse::test::BrowseHarness;
using browse::test::FakeS3;
using ExpandJson = nlohmann::json;

// "dl" is the one bucket that exists, which is why the last test gets NoSuchBucket for "gone".
constexpr const char* kExpandConfig =
    R"({"region": "us-east-1",
        "keys": [{"access_key": "AKIDEXPAND", "secret_key": "expand-secret", "account": "111122223333"}],
        "buckets": [{"name": "dl"}]})";

// Keys below "photos" that a flat listing of the prefix "photos" gives, markers left out.
const std::vector<std::string> kPhotoFiles = {"photos-old/b.jpg", "photos.txt", "photos/2023/x/y.jpg",
                                              "photos/2024/a.jpg", "photos/2024/b.jpg"};

// The fake and its objects are made once for the suite and shared, while the harness with its
// clients is new for each test. The tests only read the objects, so they can run in any order.
class DownloadExpandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = new FakeS3(kExpandConfig);
    // Without a running fake there is nothing to fill. SetUp then fails each test with a clear
    // message.
    if (!fake_->ok()) return;
    fake_->control("POST", "s3/generate", {{"bucket", "dl"}, {"prefix", "tree/a/"}, {"count", 150}, {"size", 3}});
    fake_->control("POST", "s3/generate", {{"bucket", "dl"}, {"prefix", "tree/b/c/"}, {"count", 150}, {"size", 0}});
    // 2,500 objects take three listing pages, of 1,000, 1,000 and 500 keys; the page and object
    // limits tested below are built around these numbers.
    fake_->control("POST", "s3/generate", {{"bucket", "dl"}, {"prefix", "big/"}, {"count", 2500}, {"size", 1}});
    for (const auto& key : kPhotoFiles)
      fake_->control("POST", "s3/objects", {{"bucket", "dl"}, {"key", key}, {"body", "photo"}});
    // Empty objects whose keys end in a slash stand for folders. The expansion must leave them
    // out, and "marks/" holds nothing else.
    for (const char* marker : {"photos/", "photos/2024/", "marks/", "marks/a/"})
      fake_->control("POST", "s3/objects", {{"bucket", "dl"}, {"key", marker}, {"body", ""}});
    fake_->control("POST", "s3/objects",
                   {{"bucket", "dl"}, {"key", "sum/one.bin"}, {"body", "checked"}, {"checksum_algorithm", "CRC32"}});
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    // Clears the requests and faults of the test before, since the tests count logged requests.
    // The objects stored by SetUpTestSuite must survive it.
    fake_->reset();
    h_.directory->add("acct-dl", fake_->url(), "AKIDEXPAND", "expand-secret");
  }

  std::expected<std::vector<DownloadCandidate>, CoreError> expand(std::vector<std::string> keys,
                                                                  std::vector<std::string> prefixes,
                                                                  DownloadExpandLimits limits = {}) {
    auto client = h_.clients->s3_client_for_bucket("acct-dl", "dl", s3::ClientKind::Transfer);
    EXPECT_TRUE(client.has_value());
    return h_.run(expand_download_selection(*client, "dl", std::move(keys), std::move(prefixes), limits));
  }
  static std::vector<std::string> keys_of(const std::vector<DownloadCandidate>& candidates) {
    std::vector<std::string> keys;
    for (const auto& c : candidates) keys.push_back(c.key);
    return keys;
  }

  static FakeS3* fake_;
  BrowseHarness h_;
};
FakeS3* DownloadExpandTest::fake_ = nullptr;

TEST_F(DownloadExpandTest, NestedFoldersAndChosenKeysGiveOneSortedCandidatePerObject) {
  // The prefix "photos" has no slash at its end, so it also takes in "photos.txt" and
  // "photos-old/". "photos/2024/a.jpg" turns up three times, twice as a chosen key and once in the
  // listing.
  auto got = expand({"sum/one.bin", "photos/2024/a.jpg", "photos/2024/a.jpg"}, {"tree/", "photos"});
  ASSERT_TRUE(got.has_value()) << core_error_display(got.error());

  std::vector<std::string> expected = kPhotoFiles;
  expected.push_back("sum/one.bin");
  std::vector<std::string> keys = keys_of(*got);
  // Five photos, sum/one.bin and the 300 objects below tree/ make 306; the repeats of a.jpg add
  // nothing.
  ASSERT_EQ(keys.size(), kPhotoFiles.size() + 1 + 300);
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  // Comparing neighbours finds any repeat only because the keys are sorted.
  EXPECT_EQ(std::ranges::adjacent_find(keys), keys.end()) << "a key appears twice";
  EXPECT_EQ(std::ranges::count_if(keys, [](const std::string& k) { return k.starts_with("tree/a/"); }), 150);
  EXPECT_EQ(std::ranges::count_if(keys, [](const std::string& k) { return k.starts_with("tree/b/c/"); }), 150);
  for (const auto& key : expected) EXPECT_NE(std::ranges::find(keys, key), keys.end()) << key;
  EXPECT_EQ(std::ranges::count_if(keys, [](const std::string& k) { return k.ends_with('/'); }), 0);

  // The chosen key asked twice is read twice and kept once, from its HeadObject answer.
  EXPECT_EQ(fake_->requests("HeadObject").size(), 3u);
  for (const auto& r : fake_->requests("HeadObject")) EXPECT_EQ(r["headers"].value("x-amz-checksum-mode", ""), "ENABLED");
  auto chosen = std::ranges::find(*got, std::string("photos/2024/a.jpg"), &DownloadCandidate::key);
  ASSERT_NE(chosen, got->end());
  // Listed objects carry no checksum, so having one shows that the HeadObject candidate won over
  // the listed one for the same key.
  EXPECT_TRUE(chosen->expected_checksum.has_value());
  EXPECT_EQ(chosen->size, 5u);
  ASSERT_TRUE(chosen->etag.has_value());
  // The ETag keeps its surrounding quotes, in the form the service sends it.
  EXPECT_TRUE(chosen->etag->starts_with("\""));
  auto summed = std::ranges::find(*got, std::string("sum/one.bin"), &DownloadCandidate::key);
  ASSERT_NE(summed, got->end());
  ASSERT_TRUE(summed->expected_checksum.has_value());
  EXPECT_EQ(summed->expected_checksum->second, ChecksumKind::CRC32);
  // Listed objects carry no checksum; their listed size, 0 when empty.
  auto listed = std::ranges::find(*got, std::string("photos/2024/b.jpg"), &DownloadCandidate::key);
  ASSERT_NE(listed, got->end());
  EXPECT_FALSE(listed->expected_checksum.has_value());
  EXPECT_TRUE(listed->etag.has_value());
  for (const auto& c : *got) {
    if (c.key.starts_with("tree/b/c/")) {
      EXPECT_EQ(c.size, 0u);
    }
  }

  // Flat listings: no delimiter and no page size sent.
  for (const auto& r : fake_->requests("ListObjectsV2")) {
    // The log may give the query as text or as a JSON value; both are turned into text so that one
    // search serves either.
    const std::string query = r["query"].is_string() ? r["query"].get<std::string>() : r["query"].dump();
    EXPECT_EQ(query.find("delimiter"), std::string::npos) << query;
    EXPECT_EQ(query.find("max-keys"), std::string::npos) << query;
  }
}

TEST_F(DownloadExpandTest, ListingsThatWouldEndPartialFailInstead) {
  // The limits are the object bound followed by the page cap. list_requests also pins when the
  // expansion stops, not just how it ends.
  struct Case {
    const char* name;
    std::optional<ExpandJson> fault;
    DownloadExpandLimits limits;
    std::optional<CoreError> error;  // none: all 2,500 objects
    std::size_t list_requests;
  };
  // With a cap of 3 the last page is the third, so the listing succeeds. With a cap of 2 the
  // second page still announces more, and the refusal comes without a third request. A bound of
  // 2,500 is met exactly and allowed, while 2,499 is passed only on the third page, as the first
  // two hold 2,000. The 403 is not retried, so it stops at two requests.
  const Case cases[] = {
      {"three pages in full", {}, {}, {}, 3},
      {"exactly the page cap", {}, {100000, 3}, {}, 3},
      {"a repeated token", ExpandJson{{"operation", "ListObjectsV2"}, {"attempt", 2}, {"action", "repeat_token"}}, {},
       CoreError::internal("The service repeated a listing page token."), 2},
      {"past the page cap", {}, {100000, 2},
       CoreError::internal("That folder needs more than 2 listing pages. Download a smaller folder at a time."), 2},
      {"a failing page", ExpandJson{{"operation", "ListObjectsV2"}, {"attempt", 2}, {"action", "error"}, {"status", 403},
                              {"code", "AccessDenied"}}, {}, std::nullopt, 2},
      {"exactly the object bound", {}, {2500, 2000}, {}, 3},
      {"one object over the bound", {}, {2499, 2000},
       CoreError::invalid_input("keys", "That is more than 2499 objects. Download a smaller folder at a time."), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    if (c.fault) fake_->fault(*c.fault);
    auto got = expand({}, {"big/"}, c.limits);
    EXPECT_EQ(fake_->requests("ListObjectsV2").size(), c.list_requests);
    // This case has no expected error in the table because only the kind is checked. It must be
    // handled before the test of c.error, which would otherwise take it for a success. The
    // string_view compares the text rather than the pointers.
    if (std::string_view(c.name) == "a failing page") {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind(), CoreErrorKind::AccessDenied);
      continue;
    }
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << got->size() << " candidates";
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
      EXPECT_EQ(got->size(), 2500u);
    }
  }
}

TEST_F(DownloadExpandTest, ChosenKeysCountTowardTheBoundButAreNeverRefusedByIt) {
  // count is the number of candidates after repeats and markers are dropped, while max is compared
  // with a number that still includes the repeats.
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<std::string> prefixes;
    std::uint64_t max;
    std::optional<std::size_t> count;  // none: the too-many refusal
  };
  // Three chosen keys pass a bound of 2 since no listing is involved, and leave two candidates.
  // Two keys plus a.jpg and b.jpg exceed a bound of 2. With a bound of 3, photos.txt twice plus
  // the two photos counts as 4 and is refused, although only three objects differ. The two markers
  // below "marks/" do not count, so the result is empty and not an error.
  const Case cases[] = {
      {"more keys than the bound, no prefix", {"photos.txt", "photos.txt", "sum/one.bin"}, {}, 2, 2},
      {"keys fill the bound, a prefix adds one", {"photos.txt", "sum/one.bin"}, {"photos/2024/"}, 2, {}},
      {"repeats count before they are dropped", {"photos.txt", "photos.txt"}, {"photos/2024/"}, 3, {}},
      {"a prefix of markers only", {}, {"marks/"}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = expand(c.keys, c.prefixes, {c.max, 2000});
    if (c.count) {
      ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
      EXPECT_EQ(got->size(), *c.count);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), too_many_objects_error(c.max));
    }
  }
}

TEST_F(DownloadExpandTest, AMissingChosenKeyOrBucketEndsTheExpansion) {
  // The valid prefix is there so that a listing started too early would show up in the log. One
  // missing key fails the whole expansion, even though photos.txt exists.
  auto missing = expand({"photos.txt", "no/such/key"}, {"tree/"});
  ASSERT_FALSE(missing.has_value());
  const auto* nsk = missing.error().get_if<errors::NoSuchKey>();
  ASSERT_NE(nsk, nullptr) << core_error_display(missing.error());
  EXPECT_EQ(nsk->bucket, "dl");
  EXPECT_EQ(nsk->key, "no/such/key");
  EXPECT_TRUE(fake_->requests("ListObjectsV2").empty()) << "the listing starts only after every key was read";

  auto client = h_.clients->s3_client_for_bucket("acct-dl", "gone", s3::ClientKind::Transfer);
  ASSERT_TRUE(client.has_value());
  // The empty prefix asks for the whole bucket. The call is made directly because expand() is tied
  // to the bucket "dl", and with no chosen keys the error has to come from the listing.
  auto gone = h_.run(expand_download_selection(*client, "gone", {}, {""}, {}));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), CoreErrorKind::NoSuchBucket);
}

}  // namespace
}  // namespace qv::transfer
