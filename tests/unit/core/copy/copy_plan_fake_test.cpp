// The plan builder against our S3 fake: expansion, keys and folders together, the page budget,
// the object cap, repeated tokens, HeadObjects a bounded number at once, unavailable objects,
// the destination count and the regions a plan keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "browse_test_support.h"
#include "core/copy/copy_plan.h"
#include "core/copy/copy_plan_heads.h"
#include "fake_peer.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::copy {
namespace {

using browse::test::BrowseHarness;
using browse::test::FakeS3;


// Runs build_copy_plan against one S3 fake that the tests share, and checks the plan, the reply
// and the requests the fake logged. SetUp clears faults and log and registers two accounts; a test
// then stores objects, sets faults if it needs them, and calls plan(). Stored objects outlive a
// reset, which lets table tests seed once and reset per case, but it also means that tests must
// keep to their own keys and prefixes. Planning copies nothing, so destination folders hold just
// what a test puts there.
constexpr const char* kCopyPlanFakeConfig =
    R"({"region": "us-east-1",
        "keys": [{"access_key": "AKIDCOPYPLAN", "secret_key": "copy-plan-secret", "account": "111122223333"}],
        "buckets": [{"name": "src"}, {"name": "dst"}, {"name": "far", "region": "eu-west-1"}]})";

// Started on first use and deliberately not deleted, so no destructor runs for it at process exit.
FakeS3& copy_plan_fake() {
  static FakeS3* fake = new FakeS3(kCopyPlanFakeConfig);
  return *fake;
}

class CopyPlanFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running against a fake that is not there.
    ASSERT_TRUE(copy_plan_fake().ok()) << "the S3 fake did not start";
    copy_plan_fake().reset();
    h_.directory->add("acct-1", copy_plan_fake().url(), "AKIDCOPYPLAN", "copy-plan-secret");
    // Both accounts use the same endpoint and credentials, so a copy between accounts can be
    // planned over the same buckets.
    h_.directory->add("acct-2", copy_plan_fake().url(), "AKIDCOPYPLAN", "copy-plan-secret");
  }
  // Keys are the prefix plus a six-digit number from zero: a count of 3 under "base/dir/" gives
  // base/dir/000000 to base/dir/000002, each of the given size in bytes.
  static void generate(const std::string& bucket, const std::string& prefix, int count, int size = 1) {
    copy_plan_fake().control("POST", "s3/generate", {{"bucket", bucket}, {"prefix", prefix}, {"count", count}, {"size", size}});
  }
  static void put(const std::string& bucket, const std::string& key, const std::string& body = "data",
                  const nlohmann::json& headers = {}) {
    nlohmann::json req = {{"bucket", bucket}, {"key", key}, {"body", body}};
    // The default argument is a JSON null, and the headers member is then left out of the request.
    if (!headers.is_null()) req["headers"] = headers;
    copy_plan_fake().control("POST", "s3/objects", req);
  }
  // Builds the request with acct-1 as the source account and runs the builder to its end, so the
  // caller gets a finished plan or an error. The source bucket and destination account come last
  // because few tests change them.
  std::expected<BuiltCopyPlan, CoreError> plan(CopyOperation op, std::string base, std::vector<std::string> keys,
                                               std::vector<std::string> prefixes, std::string to_bucket = "dst",
                                               std::string to_prefix = "", CopyPlanLimits limits = {},
                                               std::string bucket = "src", std::string to_account = "acct-1") {
    CopyPlanRequest r;
    r.operation = op;
    r.source = {"acct-1", std::move(bucket), std::move(base), std::move(keys), std::move(prefixes)};
    r.destination = {std::move(to_account), std::move(to_bucket), std::move(to_prefix)};
    return h_.run(build_copy_plan(h_.clients, "cpl-test", std::move(r), limits));
  }
  BrowseHarness h_;
};

TEST_F(CopyPlanFakeTest, KeysAndNestedFoldersPlanEachObjectOnceWithItsDestinationKey) {
  generate("src", "base/dir/", 3, 2);
  generate("src", "base/dir/inner/", 2, 5);
  put("src", "base/", "");
  put("src", "base/lone.txt", "12345");
  put("src", "base/other.txt", "1");
  // The selection overlaps on purpose: one key is given twice, another also lies in a selected
  // folder, and "base/" covers both other folders. Each object must still be planned once.
  auto built = plan(CopyOperation::Copy, "base/", {"base/lone.txt", "base/dir/000001", "base/lone.txt"},
                    {"base/dir/inner/", "base/dir/", "base/"}, "dst", "to/");
  ASSERT_TRUE(built.has_value()) << core_error_display(built.error());
  const auto& items = built->planned.objects;
  // base/ itself is the folder's marker and is left out.
  std::vector<std::string> sources;
  for (const auto& i : items) sources.push_back(i.source_key);
  EXPECT_EQ(sources, (std::vector<std::string>{"base/dir/000000", "base/dir/000001", "base/dir/000002",
                                               "base/dir/inner/000000", "base/dir/inner/000001", "base/lone.txt",
                                               "base/other.txt"}));
  // The base prefix is replaced by the destination prefix and the rest is kept:
  // base/dir/inner/000000 loses "base/" and gains "to/".
  EXPECT_EQ(items[3].destination_key, "to/dir/inner/000000");
  EXPECT_EQ(items[3].size, 5u);
  EXPECT_EQ(built->reply.object_count, 7u);
  // Three objects of 2 bytes, two of 5, then 5 and 1, which makes 22.
  EXPECT_EQ(built->reply.total_bytes, 3u * 2 + 2 * 5 + 5 + 1);
  // Folders are reported in sorted order, and those covered by "base/" are still listed.
  EXPECT_EQ(built->reply.prefixes, (std::vector<std::string>{"base/", "base/dir/", "base/dir/inner/"}));
  EXPECT_FALSE(built->reply.needs_confirmation);
  // Every selected key was listed under a folder: nothing is asked for one by one.
  EXPECT_TRUE(copy_plan_fake().requests("HeadObject").empty());
  EXPECT_EQ(built->planned.source, (CopySide{"acct-1", "us-east-1", "src"}));
  EXPECT_EQ(built->planned.destination, (CopySide{"acct-1", "us-east-1", "dst"}));
  EXPECT_EQ(built->planned.route, CopyRoute::ServerSide);

  // The ordered type keeps members as written, whereas plain nlohmann::json would sort them and
  // hide a change of order.
  auto text = nlohmann::ordered_json::parse(copy_plan_json(built->reply));
  std::vector<std::string> members;
  for (auto& [k, v] : text.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"copyPlanId", "operation", "source", "destination", "route",
                                               "objectCount", "totalBytes", "existingAtDestination", "unavailableCount",
                                               "sampleKeys", "prefixes", "needsConfirmation", "expiresAt"}));
  EXPECT_EQ(text["source"].dump(), R"({"accountContextId":"acct-1","bucket":"src","basePrefix":"base/"})");
  EXPECT_EQ(text["destination"].dump(), R"({"accountContextId":"acct-1","bucket":"dst","keyPrefix":"to/"})");
}

TEST_F(CopyPlanFakeTest, ListingLimitsRefuseRatherThanPlanPartOfAFolder) {
  generate("src", "many/", 7);
  struct Case {
    const char* what;
    CopyPlanLimits limits;
    std::optional<nlohmann::json> fault;
    std::optional<CoreError> error;  // nullopt: plans all 7
  };
  // Seven objects at two a page take four pages: 2, 2, 2 and 1. A budget of three pages therefore
  // runs out with one object unread, and a cap of six is passed on the last page.
  CopyPlanLimits paged;
  paged.page_size = 2;
  CopyPlanLimits three_pages = paged;
  three_pages.pages_per_listing = 3;
  CopyPlanLimits at_cap;
  at_cap.object_cap = 7;
  CopyPlanLimits below_cap = paged;
  below_cap.object_cap = 6;
  const std::vector<Case> cases = {
      {"four pages of two", paged, std::nullopt, std::nullopt},
      {"seven objects at a cap of seven", at_cap, std::nullopt, std::nullopt},
      {"a page budget of three", three_pages, std::nullopt,
       CoreError::internal("The folder listing did not end within 3 pages, so the folder cannot be copied whole. "
                           "Select a smaller folder and try again.")},
      {"seven objects over a cap of six", below_cap, std::nullopt,
       CoreError::invalid_input("source", "A single copy can cover at most 6 objects. Narrow the selection and try again.")},
      {"a repeated token", paged, nlohmann::json{{"operation", "ListObjectsV2"}, {"action", "repeat_token"}, {"times", 5}},
       CoreError::internal("The service repeated a listing page token.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's fault while the seven objects stay in the bucket.
    copy_plan_fake().reset();
    if (c.fault) copy_plan_fake().fault(*c.fault);
    auto built = plan(CopyOperation::Copy, "", {}, {"many/"}, "dst", "", c.limits);
    if (c.error) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), *c.error);
    } else {
      ASSERT_TRUE(built.has_value()) << core_error_display(built.error());
      EXPECT_EQ(built->reply.object_count, 7u);
    }
  }
}

TEST_F(CopyPlanFakeTest, SelectedKeysAreReadAtMostEightAtOnce) {
  std::vector<std::string> keys;
  for (int i = 0; i < 9; ++i) {
    keys.push_back("k" + std::to_string(i));
    put("src", keys.back());
  }
  // The rule covers all nine requests, so the ninth stalls too once it is sent. Three seconds is
  // long enough to see how many are waiting together.
  copy_plan_fake().fault({{"operation", "HeadObject"}, {"action", "stall"}, {"seconds", 3}, {"times", 9}});
  // The plan runs on its own thread because the test must watch the fake while the plan is still
  // waiting. The lambda borrows keys, which stay alive until get() returns.
  auto running = std::async(std::launch::async, [&] { return plan(CopyOperation::Copy, "", keys, {}); });
  // Reads from the fake how many requests the stall rule has matched so far, or 0 if no rule is
  // listed.
  auto seen = [] {
    auto rules = copy_plan_fake().control("GET", "faults")["rules"];
    return rules.empty() ? 0 : rules[0].value("seen", 0);
  };
  // Bounds the polling, so a plan that never reaches eight requests fails the check below instead
  // of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen() < 8 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Gives a ninth request time to show up if the bound were broken, yet stays well under the
  // three-second stall, after which a ninth is legitimate.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Eight wait in the stall together; the ninth goes only when one of them answers.
  EXPECT_EQ(seen(), 8);
  auto built = running.get();
  ASSERT_TRUE(built.has_value()) << core_error_display(built.error());
  EXPECT_EQ(built->reply.object_count, 9u);
  EXPECT_EQ(copy_plan_fake().requests("HeadObject").size(), 9u);
}

TEST_F(CopyPlanFakeTest, HeadAnswersDecideAvailabilityAndTheFirstFailureInKeyOrderEndsThePlan) {
  put("src", "a-plain");
  put("src", "b-cold", "data", {{"x-amz-storage-class", "GLACIER"}});
  put("src", "c-thawing", "data", {{"x-amz-storage-class", "deep_archive"}, {"x-amz-restore", "ongoing-request=\"true\""}});
  put("src", "d-thawed", "data",
      {{"x-amz-storage-class", "GLACIER"}, {"x-amz-restore", "ongoing-request=\"false\", expiry-date=\"x\""}});
  put("src", "e-sse-c", "data", {{"x-amz-server-side-encryption-customer-algorithm", "AES256"}});
  put("src", "f-refused");
  put("src", "g-instant", "data", {{"x-amz-storage-class", "GLACIER_IR"}});
  put("src", "cold/listed", "data", {{"x-amz-storage-class", "GLACIER"},
                                     {"x-amz-restore", "ongoing-request=\"false\""}});
  // The GET answer for an SSE-C object. It has no key of its own, so the cases can aim it at
  // different objects.
  const nlohmann::json sse_c_get = {{"operation", "GetObject"}, {"status", 400}, {"code", "InvalidRequest"},
                                    {"message", "The object was stored using a form of Server Side Encryption. "
                                                "The correct parameters must be provided to retrieve the object."}};
  // Takes the rule by value, so the shared one is left unchanged.
  auto for_key = [](nlohmann::json rule, const char* key) {
    rule["key"] = key;
    return rule;
  };
  // An SSE-C object read without its key: a bare 400 to HEAD, the refusal named to GET.
  copy_plan_fake().fault({{"operation", "HeadObject"}, {"key", "f-refused"}, {"status", 400}, {"code", "BadRequest"}});
  copy_plan_fake().fault(for_key(sse_c_get, "f-refused"));
  auto built = plan(CopyOperation::Copy, "",
                    {"a-plain", "b-cold", "c-thawing", "d-thawed", "e-sse-c", "f-refused", "g-instant"}, {"cold/"});
  ASSERT_TRUE(built.has_value()) << core_error_display(built.error());
  // Cold, thawing, SSE-C, refused and the archived listing (a listing says nothing of restores).
  EXPECT_EQ(built->reply.unavailable_count, 5u);
  // Seven selected keys and one listed object: unavailable objects are still part of the object
  // count.
  EXPECT_EQ(built->reply.object_count, 8u);

  struct Case {
    const char* what;
    std::vector<nlohmann::json> faults;
    CoreErrorKind kind;
    // Compared only when the error is NoSuchKey, since the other kinds are checked by kind alone.
    const char* key;
  };
  // A HEAD answer has no body to explain a bare 400, so the outcome depends on what a GET of the
  // same key says. An expired token ends the plan with that error, a readable object makes it
  // Internal, and the SSE-C refusal counts the object as unavailable. In that last case planning
  // goes on, and the missing second key becomes the error.
  const std::vector<Case> cases = {
      {"a missing key", {}, CoreErrorKind::NoSuchKey, "b-missing"},
      {"an earlier refusal wins over a later missing key",
       {{{"operation", "HeadObject"}, {"key", "a-plain"}, {"status", 403}, {"code", "AccessDenied"}}},
       CoreErrorKind::AccessDenied, "a-plain"},
      {"a bare 400 behind which the token expired",
       {{{"operation", "HeadObject"}, {"key", "a-plain"}, {"status", 400}, {"code", "BadRequest"}},
        {{"operation", "GetObject"}, {"key", "a-plain"}, {"status", 400}, {"code", "ExpiredToken"}}},
       CoreErrorKind::ExpiredToken, "a-plain"},
      {"a bare 400 on an object a GET reads",
       {{{"operation", "HeadObject"}, {"key", "a-plain"}, {"status", 400}, {"code", "BadRequest"}}},
       CoreErrorKind::Internal, "a-plain"},
      {"a bare 400 of an SSE-C object counts it unavailable and goes on",
       {{{"operation", "HeadObject"}, {"key", "a-plain"}, {"status", 400}, {"code", "BadRequest"}},
        for_key(sse_c_get, "a-plain")},
       CoreErrorKind::NoSuchKey, "b-missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    copy_plan_fake().reset();
    for (const auto& f : c.faults) copy_plan_fake().fault(f);
    // b-missing is never stored, so a case that gets past a-plain ends there with NoSuchKey.
    auto failed = plan(CopyOperation::Copy, "", {"a-plain", "b-missing", "d-thawed"}, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), c.kind) << core_error_display(failed.error());
    if (const auto* missing = failed.error().get_if<errors::NoSuchKey>()) EXPECT_EQ(missing->key, c.key);
  }
}

TEST_F(CopyPlanFakeTest, ObjectInfoAvailability) {
  struct Case {
    std::string storage_class;
    std::optional<std::string> restore;
    std::optional<std::string> sse_c;
    bool unavailable;
  };
  // The storage class is matched without regard to case. A finished restore makes an archived
  // object available, GLACIER_IR needs no restore, and a customer key makes an object unavailable
  // even when its class or restore would allow reading.
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt, false},
      {"STANDARD", std::nullopt, "AES256", true},
      {"GLACIER", std::nullopt, std::nullopt, true},
      {"Glacier", "ongoing-request=\"true\"", std::nullopt, true},
      {"DEEP_ARCHIVE", "ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"", std::nullopt, false},
      {"GLACIER_IR", std::nullopt, std::nullopt, false},
      {"GLACIER", "ongoing-request=\"false\"", "AES256", true},
  };
  for (const auto& c : cases) {
    aws::s3::ObjectInfo info;
    info.storage_class = c.storage_class;
    info.restore = c.restore;
    info.sse_customer_algorithm = c.sse_c;
    EXPECT_EQ(copy_source_unavailable(info), c.unavailable) << c.storage_class << " " << c.restore.value_or("-");
  }
}

TEST_F(CopyPlanFakeTest, TheDestinationCountReadsOnlyAsFarAsItMust) {
  // The planned keys are out/in/000000 to out/in/000002, the last being the largest. In key order
  // the destination holds four aa objects, two in objects and six zz objects, twelve in all.
  generate("src", "in/", 3);
  generate("dst", "out/in/", 2);       // two of the three planned keys exist
  generate("dst", "out/zz/", 6);       // after the largest planned key
  generate("dst", "out/aa/", 4);       // before every planned key
  struct Case {
    const char* what;
    CopyPlanLimits limits;
    std::optional<CoreError> error;
    std::uint64_t found;
    bool confirm;
    std::size_t pages;
  };
  // At three a page, page one is all aa, page two has the last aa and both in objects, and page
  // three starts with zz, past the largest planned key. Reading stops there with two found.
  CopyPlanLimits paged;
  paged.page_size = 3;
  CopyPlanLimits bounded = paged;
  // The first page already reaches three objects seen, so counting is given up. The count stays 0,
  // but confirmation is required because what exists is unknown.
  bounded.destination_seen_bound = 3;
  CopyPlanLimits budget = paged;
  // After two pages the largest planned key has not been passed, so the count is incomplete and
  // the plan is refused.
  budget.pages_per_listing = 2;
  const std::vector<Case> cases = {
      {"stops on the page that passes the largest key", paged, std::nullopt, 2, true, 3},
      {"stops at the object bound, uncounted", bounded, std::nullopt, 0, true, 1},
      {"refuses past the page budget", budget,
       CoreError::internal("The destination folder's listing did not end within 2 pages, so what is already there "
                           "cannot be counted. Choose another destination and try again."),
       0, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    copy_plan_fake().reset();
    auto built = plan(CopyOperation::Copy, "", {}, {"in/"}, "dst", "out/", c.limits);
    std::size_t pages = 0;
    // Counts destination listings except those asking for a single key. The value is matched
    // before "&" or at the end of the query, so that max-keys=1000 is not taken for max-keys=1.
    for (const auto& r : copy_plan_fake().requests("ListObjectsV2"))
      if (r.value("bucket", "") == "dst" && r.value("query", "").find("max-keys=1&") == std::string::npos &&
          !r.value("query", "").ends_with("max-keys=1"))
        ++pages;
    EXPECT_EQ(pages, c.pages);
    if (c.error) {
      ASSERT_FALSE(built.has_value());
      EXPECT_EQ(built.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(built.has_value()) << core_error_display(built.error());
    EXPECT_EQ(built->reply.existing_at_destination, c.found);
    EXPECT_EQ(built->reply.needs_confirmation, c.confirm);
  }
  // Into an empty folder a move still needs confirmation, while the same copy does not.
  auto moving = plan(CopyOperation::Move, "", {}, {"in/"}, "dst", "fresh/");
  ASSERT_TRUE(moving.has_value());
  EXPECT_EQ(moving->reply.existing_at_destination, 0u);
  EXPECT_TRUE(moving->reply.needs_confirmation);
  auto copying = plan(CopyOperation::Copy, "", {}, {"in/"}, "dst", "fresh/");
  ASSERT_TRUE(copying.has_value());
  EXPECT_FALSE(copying->reply.needs_confirmation);
}

TEST_F(CopyPlanFakeTest, RoutesRegionsAndAnEmptyFolder) {
  put("far", "k", "far away");
  put("src", "k");
  // Plants a wrong region for the bucket, which is in eu-west-1. Planning from it must find the
  // right one and replace what was remembered, as the last check on from_far shows.
  h_.clients->remember_bucket_region("acct-1", "far", "us-east-1");
  auto to_far = plan(CopyOperation::Copy, "", {"k"}, {}, "far", "", {}, "src", "acct-2");
  ASSERT_TRUE(to_far.has_value()) << core_error_display(to_far.error());
  // Different accounts send the data through this computer. Different regions of one account, as
  // in from_far below, still copy server-side.
  EXPECT_EQ(to_far->reply.route, CopyRoute::ViaThisComputer);
  EXPECT_EQ(to_far->planned.destination, (CopySide{"acct-2", "eu-west-1", "far"}));
  auto from_far = plan(CopyOperation::Copy, "", {"k"}, {}, "dst", "", {}, "far");
  ASSERT_TRUE(from_far.has_value()) << core_error_display(from_far.error());
  EXPECT_EQ(from_far->planned.source, (CopySide{"acct-1", "eu-west-1", "far"}));
  EXPECT_EQ(from_far->planned.objects[0].size, 8u);
  EXPECT_EQ(from_far->reply.route, CopyRoute::ServerSide);
  EXPECT_EQ(h_.clients->learned_bucket_region("acct-1", "far"), "eu-west-1");

  auto empty = plan(CopyOperation::Copy, "", {}, {"nothing/", "also-nothing/"}, "dst", "");
  ASSERT_FALSE(empty.has_value());
  // Both folders are empty, and the error names the first in sorted order, not the first in the
  // request.
  EXPECT_EQ(empty.error(), CoreError::no_such_key("src", "also-nothing/", "There is nothing to copy there."));
}

}  // namespace
}  // namespace qv::copy
