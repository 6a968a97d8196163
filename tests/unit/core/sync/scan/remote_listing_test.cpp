// The bucket side of a sync cycle against the S3 fake: pages, per-key checks, folding, the
// region redirect and the page cap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "browse_test_support.h"
#include "core/sync/scan/remote_listing.h"
#include "core/sync/state/baseline.h"
#include "fake_peer.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"
#include "tests/unit/core/sync/scan/fake_suite_support.h"

namespace qv::sync::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nlohmann::json;

// Passes itself to the base template, which reads the fake's configuration and the keys from it.
// Those constants are protected, hence the friend declaration.
class RemoteListingTest : public FakeSuiteTest<RemoteListingTest> {
 protected:
  friend class FakeSuiteTest<RemoteListingTest>;
  // The bucket "paged" serves two objects a page and holds 13 keys below "team/" and two outside
  // it. "far" lies in another region than the fake's own, and "one-each" starts empty and serves
  // one object a page, so that pages can be counted by objects.
  static constexpr const char* kFakeConfig =
      R"({"region": "us-east-1",
          "keys": [{"access_key": "AKIDSYNCLIST", "secret_key": "sync-list-secret", "account": "111122223333"}],
          "buckets": [{"name": "paged", "page_size": 2, "objects": [
              {"key": "team/a.txt", "body": "12345"}, {"key": "team/docs/b.txt", "body": "12345"},
              {"key": "team/", "body": "12345"}, {"key": "team/photos/", "body": "12345"},
              {"key": "team/docs/report.tmp", "body": "12345"}, {"key": "team/docs/~$plan.docx", "body": "12345"},
              {"key": "team/.DS_Store", "body": "12345"}, {"key": "team/tmp.swp/readme.txt", "body": "12345"},
              {"key": "team/x/.qv-5f.part", "body": "12345"}, {"key": "team/what?.txt", "body": "12345"},
              {"key": "team/con", "body": "12345"}, {"key": "team/a//b.txt", "body": "12345"},
              {"key": "team/draft.tmp\\notes.txt", "body": "12345"},
              {"key": "teamwork/not-below.txt", "body": "12345"}, {"key": "top.txt", "body": "12345"}]},
                      {"name": "far", "region": "eu-west-1", "objects": [
              {"key": "team/one", "body": "far away"}, {"key": "team/two", "body": "far away"},
              {"key": "team/three", "body": "far away"}]},
                      {"name": "one-each", "page_size": 1}]})";
  // Both constants must match the key pair in the configuration above, or the signed requests
  // would not be accepted as the suite's account.
  static constexpr const char* kAccessKey = "AKIDSYNCLIST";
  static constexpr const char* kSecretKey = "sync-list-secret";

  // What one listing leaves behind. The client is kept because a listing may exchange it for one
  // in the bucket's region.
  struct Listed {
    std::expected<RemoteListing, CoreError> listing;
    s3::S3ClientHandle client;
    std::string log;
  };
  Listed list(const std::string& bucket, const std::string& prefix, FoldModes modes = {},
              const std::vector<std::string>& local_files = {}) {
    FoldIndex index(modes);
    // Local names are claimed before the listing runs, as the keys are matched against them while
    // pages come in.
    for (const std::string& file : local_files) (void)index.claim_local_name(file);
    auto client = h_.clients->s3_client_for_bucket("acct-1", bucket, s3::ClientKind::Transfer);
    EXPECT_TRUE(client);
    // The error is a placeholder that the run below overwrites; the client in this struct is the
    // one the listing works on, so a change of region is visible to the test.
    Listed out{std::unexpected(CoreError::internal("not run")), *client, {}};
    const SyncListingRequest request{"acct-1", bucket, prefix, dir_.path()};
    // Only the listing runs under capture, so log lines from creating the client are not counted.
    out.log = captured_stderr([&] { out.listing = h_.run(list_sync_prefix(*h_.clients, out.client, request, index)); });
    return out;
  }
  static std::vector<std::string> names_of(const RemoteListing& listing) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : listing.entries) names.push_back(name);
    return names;
  }
};

TEST_F(RemoteListingTest, KeepsKeysThatRoundTripAndPassesOverMarkersAndIgnoredNames) {
  // Stored without its slash: listed and cut with one, as file keys are joined.
  Listed listed = list("paged", "team");
  ASSERT_TRUE(listed.listing) << core_error_diagnostic(listed.listing.error());
  const RemoteListing& listing = *listed.listing;
  // Names other systems would rewrite are ordinary here and listed as they are.
  EXPECT_THAT(names_of(listing), ElementsAre("a.txt", "con", "docs/b.txt", "what?.txt"));
  const RemoteEntry& a = listing.entries.at("a.txt");
  EXPECT_EQ(a.key, "team/a.txt");
  // The MD5 of "12345", with the quotes S3 puts around an ETag still on it.
  EXPECT_EQ(a.etag, "\"827ccb0eea8a706c4c34a16891f84e7b\"");
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(listing.entries.at("what?.txt").key, "team/what?.txt");

  const std::string rewritten =
      "That name cannot be stored on this system exactly as it is in the bucket, so sync left it alone. Rename the "
      "object to sync it.";
  // The problem is filed under the full key, while the error inside names the path relative to the
  // prefix.
  EXPECT_THAT(listing.problems,
              ElementsAre(NameProblem{"team/a//b.txt", CoreError::path_rejected("a//b.txt", PathRejectedReason::InvalidCharacter, rewritten)}));
  EXPECT_EQ(count_lines(listed.log, "skipping a sync key that cannot be a local name unchanged"), 1) << listed.log;

  // Thirteen keys below "team/", two a page: seven requests, all for the prefix with its slash.
  auto requests = fake_->requests("ListObjectsV2");
  ASSERT_EQ(requests.size(), 7u);
  for (const json& r : requests) {
    const std::string query = r["query"].get<std::string>();
    // The encoded slash is what keeps "teamwork/not-below.txt" out. Without a delimiter the answer
    // is not grouped by folder, so keys at every depth come back.
    EXPECT_THAT(query, HasSubstr("prefix=team%2F"));
    EXPECT_THAT(query, ::testing::Not(HasSubstr("max-keys")));
    EXPECT_THAT(query, ::testing::Not(HasSubstr("delimiter")));
  }
}

TEST_F(RemoteListingTest, AnEmptyPrefixListsTheWholeBucketUnderItsOwnKeys) {
  Listed listed = list("paged", "");
  ASSERT_TRUE(listed.listing);
  // With nothing to cut off, names equal keys, and the two objects outside "team/" appear as well.
  EXPECT_THAT(names_of(*listed.listing), ElementsAre("team/a.txt", "team/con", "team/docs/b.txt", "team/what?.txt",
                                                       "teamwork/not-below.txt", "top.txt"));
}

TEST_F(RemoteListingTest, QuirksOfTheAnswerNeitherFailNorLeak) {
  // Adds three odd items to one answer: a key outside the prefix, a negative size and an item with
  // no key at all.
  fake_->fault({{"operation", "ListObjectsV2"}, {"action", "inject_xml"}, {"times", 1},
                {"xml", "<Contents><Key>elsewhere/x.txt</Key><Size>1</Size></Contents>"
                        "<Contents><Key>team/neg.txt</Key><Size>-4</Size></Contents><Contents><Size>3</Size></Contents>"}});
  fake_->fault({{"operation", "ListObjectsV2"}, {"action", "omit_elements"}, {"elements", {"ETag"}}, {"attempt", 1}});
  Listed listed = list("paged", "team/");
  ASSERT_TRUE(listed.listing);
  EXPECT_EQ(count_lines(listed.log, "a sync listing returned a key outside the job's prefix"), 1) << listed.log;
  EXPECT_FALSE(listed.listing->entries.contains("x.txt"));
  // The size of -4 is taken as 0 and a missing ETag stays empty; neither drops the entry.
  EXPECT_EQ(listed.listing->entries.at("neg.txt").size, 0u);
  EXPECT_EQ(listed.listing->entries.at("neg.txt").etag, std::nullopt);

  // Truncated without a token: the listing ends with that page after one request, and what would
  // follow its last key is unknown, so it is left out rather than read as deleted.
  fake_->reset();
  fake_->fault({{"operation", "ListObjectsV2"}, {"action", "omit_elements"}, {"elements", {"NextContinuationToken"}}});
  Listed cut = list("paged", "team/");
  ASSERT_TRUE(cut.listing) << core_error_diagnostic(cut.listing.error());
  EXPECT_EQ(fake_->requests("ListObjectsV2").size(), 1u);
  // The first page holds "team/" and "team/.DS_Store", both passed over.
  EXPECT_TRUE(cut.listing->entries.empty());
  // The last key of the page, relative to the prefix. Names up to and including it are known;
  // whatever sorts after it, such as ".DS_Store2", is left out.
  EXPECT_EQ(cut.listing->cut_after, ".DS_Store");
  for (const auto& [path, left_out] : std::vector<std::pair<std::string, bool>>{
           {".A", false}, {".DS_Store", false}, {".DS_Store2", true}, {"a.txt", true}, {"z/y", true}})
    EXPECT_EQ(cut.listing->left_out(path), left_out) << path;
  EXPECT_EQ(count_lines(cut.log, "a sync listing page was marked truncated without a continuation token"), 1);
  // The fault was used up by the listing before, so this one runs to its end and has no cut.
  Listed whole = list("paged", "team/");
  ASSERT_TRUE(whole.listing);
  EXPECT_EQ(whole.listing->cut_after, std::nullopt);
}

TEST_F(RemoteListingTest, UnderCaseFoldingKeysMeetTheLocalSpellingAndTheFirstSpellingKeepsTheName) {
  // The fake is shared by the whole suite, so this bucket is removed again at the end of the test.
  fake_->control("POST", "s3/buckets", {{"name", "folded"}});
  for (const char* key : {"team/A.txt", "team/Docs/A.txt", "team/a.txt", "team/docs/a.txt"})
    fake_->control("POST", "s3/objects", {{"bucket", "folded"}, {"key", key}, {"body", "x"}});
  // S3 lists in byte order, so "team/A.txt" arrives before "team/a.txt". It takes the entry under
  // the local spelling "a.txt" but keeps its own key, and the later "team/a.txt" then collides
  // with it although it matches the local file exactly.
  Listed listed = list("folded", "team/", {true, false}, {"a.txt", "docs/a.txt"});
  ASSERT_TRUE(listed.listing);
  EXPECT_THAT(names_of(*listed.listing), ElementsAre("a.txt", "docs/a.txt"));
  EXPECT_EQ(listed.listing->entries.at("a.txt").key, "team/A.txt");
  EXPECT_EQ(listed.listing->entries.at("docs/a.txt").key, "team/Docs/A.txt");
  EXPECT_THAT(listed.listing->problems, ElementsAre(NameProblem{"a.txt", NameCollision{"A.txt"}},
                                                    NameProblem{"docs/a.txt", NameCollision{"Docs/A.txt"}}));

  Listed plain = list("folded", "team/");
  ASSERT_TRUE(plain.listing);
  // Without folding all four keys are separate names, and none collides.
  EXPECT_EQ(plain.listing->entries.size(), 4u);
  EXPECT_TRUE(plain.listing->problems.empty());

  // The baseline follows the local spelling once, unless that spelling has its own entry.
  SyncBaseline baseline("/unused/baseline.json", BaselineTarget{}, clock_.now());
  BaselineEntry recorded;
  // The size 7 marks these records, so the checks below can tell a moved record from the default
  // one under "a.txt".
  recorded.remote_size = 7;
  baseline.record("Docs/A.txt", recorded);
  baseline.record("A.txt", recorded);
  baseline.record("a.txt", BaselineEntry{});
  // "Docs/A.txt" moves to "docs/a.txt" with its contents. "A.txt" stays where it is, because
  // moving it would overwrite the record "a.txt" already has. The prefix is given without its
  // slash here, too.
  follow_local_spellings(baseline, *listed.listing, "team");
  EXPECT_EQ(baseline.find("Docs/A.txt"), nullptr);
  ASSERT_NE(baseline.find("docs/a.txt"), nullptr);
  EXPECT_EQ(baseline.find("docs/a.txt")->remote_size, 7u);
  EXPECT_NE(baseline.find("A.txt"), nullptr);
  EXPECT_EQ(baseline.find("a.txt")->remote_size, 0u);
  fake_->control("DELETE", "s3/buckets", {{"name", "folded"}});
}

TEST_F(RemoteListingTest, ABucketInAnotherRegionIsListedThereAndItsClientKept) {
  Listed listed = list("far", "team/");
  ASSERT_TRUE(listed.listing) << core_error_diagnostic(listed.listing.error());
  EXPECT_THAT(names_of(*listed.listing), ElementsAre("one", "three", "two"));
  // The new region is kept in two places: in the handle the caller passed in, and in the shared
  // clients, where later lookups for this bucket can find it.
  EXPECT_EQ(listed.client.region, "eu-west-1");
  EXPECT_EQ(h_.clients->learned_bucket_region("acct-1", "far"), "eu-west-1");
  auto requests = fake_->requests("ListObjectsV2");
  // The first request goes to the account's region and is turned away; the second repeats it in
  // the bucket's region and returns all three objects.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["region"], "us-east-1");
  EXPECT_EQ(requests[1]["region"], "eu-west-1");
}

TEST_F(RemoteListingTest, AFailedPageFailsTheListing) {
  // The first page succeeds and the second is refused. A partial result would make the keys not
  // yet listed look deleted, so the whole listing has to fail.
  fake_->fault({{"operation", "ListObjectsV2"}, {"attempt", 2}, {"status", 403}, {"code", "AccessDenied"}});
  Listed listed = list("paged", "team/");
  ASSERT_FALSE(listed.listing);
  EXPECT_EQ(listed.listing.error().kind(), CoreErrorKind::AccessDenied);
}

TEST_F(RemoteListingTest, AListingStillTruncatedAfterTwoThousandPagesFails) {
  // 2000 objects at one a page fill exactly 2000 pages. The last one is not marked truncated, so
  // the limit is reached without being exceeded.
  fake_->control("POST", "s3/generate", {{"bucket", "one-each"}, {"prefix", "p/"}, {"count", 2000}, {"size", 1}});
  Listed whole = list("one-each", "p/");
  ASSERT_TRUE(whole.listing) << core_error_diagnostic(whole.listing.error());
  EXPECT_EQ(whole.listing->entries.size(), 2000u);
  EXPECT_EQ(count_lines(whole.log, "stopping a sync listing at the page limit"), 0);

  // One more object makes 2001, so page 2000 is still truncated and the listing fails.
  fake_->control("POST", "s3/objects", {{"bucket", "one-each"}, {"key", "p/zz-one-more"}, {"body", "x"}});
  fake_->reset();
  Listed over = list("one-each", "p/");
  ASSERT_FALSE(over.listing);
  EXPECT_EQ(over.listing.error().kind(), CoreErrorKind::Internal);
  EXPECT_EQ(count_lines(over.log, "stopping a sync listing at the page limit"), 1) << over.log;
  EXPECT_THAT(over.log, HasSubstr("pages=2000"));
  // The listing gives up after page 2000 and does not ask for another.
  EXPECT_EQ(fake_->requests("ListObjectsV2").size(), 2000u);
}

}  // namespace
}  // namespace qv::sync::testing
