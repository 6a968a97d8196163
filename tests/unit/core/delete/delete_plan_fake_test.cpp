// The plan builder against our S3 fake: expansion, repeats, sizes, versioning, limits, page
// budget, repeated tokens and the region the plan keeps.
#include <gtest/gtest.h>

#include "core/delete/delete_plan.h"
#include "delete_test_support.h"

namespace qv::del::test {
namespace {

using nlohmann::json;

class DeletePlanFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(delete_fake().ok()) << "the S3 fake did not start";
    delete_fake().reset();
  }
  std::expected<BuiltPlan, CoreError> plan(std::string bucket, DeleteSelection selection, PlanLimits limits = {}) {
    DeletePlanRequest r{"acct-1", std::move(bucket), std::move(selection)};
    return d_.h.run(build_delete_plan(d_.h.clients, "dpl-test", std::move(r), 1234, limits));
  }
  DeleteHarness d_;
};

TEST_F(DeletePlanFakeTest, FolderExpandsOnceWithListedSizesAndSelectedKeysCountOnce) {
  generate("plain", "exp/", 5, 3);
  auto built = plan("plain", CurrentSelection{{"exp/000001", "not-there", "exp/000001"}, {"exp/", "exp/"}});
  ASSERT_TRUE(built.has_value()) << core_error_display(built.error());
  const DeletePlan& p = built->reply;
  EXPECT_EQ(p.object_count, 6u);
  EXPECT_EQ(p.total_bytes, 15u);  // the key outside the folder counts 0 bytes
  EXPECT_EQ(p.prefixes, std::vector<std::string>{"exp/"});
  EXPECT_EQ(p.confirmation_phrase, "exp");
  EXPECT_FALSE(p.recoverable);
  EXPECT_EQ(p.versioning, browse::VersioningState::Unversioned);
  EXPECT_EQ(p.sample_keys, (std::vector<std::string>{"exp/000000", "exp/000001", "exp/000002", "exp/000003",
                                                      "exp/000004", "not-there"}));
  EXPECT_EQ(built->planned.region, "us-east-1");
  EXPECT_EQ(built->planned.targets.size(), 6u);
  for (const auto& t : built->planned.targets) EXPECT_FALSE(t.version_id.has_value());
  auto text = nlohmann::ordered_json::parse(delete_plan_json(p));
  std::vector<std::string> members;
  for (auto& [k, v] : text.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"deletePlanId", "accountContextId", "bucket", "mode", "versioning",
                                               "recoverable", "objectCount", "totalBytes", "sampleKeys", "prefixes",
                                               "confirmationPhrase", "expiresAt"}));
  EXPECT_EQ(text["confirmationPhrase"], "exp");
  EXPECT_EQ(text["expiresAt"], 1234);
  auto lists = delete_fake().requests("ListObjectsV2");
  ASSERT_EQ(lists.size(), 1u);  // the repeated folder is listed once
  EXPECT_NE(lists[0]["query"].get<std::string>().find("max-keys=1000"), std::string::npos);
  EXPECT_EQ(lists[0]["query"].get<std::string>().find("delimiter"), std::string::npos);
}

TEST_F(DeletePlanFakeTest, RecoverableOnlyForCurrentDeletesInAnEnabledBucket) {
  struct Case {
    const char* bucket;
    DeleteSelection selection;
    bool recoverable;
    browse::VersioningState versioning;
  };
  const std::vector<Case> cases = {
      {"ver", CurrentSelection{{"k"}, {}}, true, browse::VersioningState::Enabled},
      {"paused", CurrentSelection{{"k"}, {}}, false, browse::VersioningState::Suspended},
      {"plain", CurrentSelection{{"k"}, {}}, false, browse::VersioningState::Unversioned},
      {"ver", VersionsSelection{{{"k", "v1"}}}, false, browse::VersioningState::Enabled},
  };
  for (const auto& c : cases) {
    auto built = plan(c.bucket, c.selection);
    ASSERT_TRUE(built.has_value()) << c.bucket;
    EXPECT_EQ(built->reply.recoverable, c.recoverable) << c.bucket;
    EXPECT_EQ(built->reply.versioning, c.versioning) << c.bucket;
  }
}

TEST_F(DeletePlanFakeTest, VersionsPlanIsSortedWithoutRepeatsAndAlwaysNeedsThePhrase) {
  auto built = plan("ver", VersionsSelection{{{"b", "2"}, {"a", "9"}, {"b", "1"}, {"b", "2"}}});
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->planned.targets,
            (std::vector<ObjectVersionRef>{{"a", "9"}, {"b", "1"}, {"b", "2"}}));
  EXPECT_EQ(built->reply.sample_keys, (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_EQ(built->reply.object_count, 3u);
  EXPECT_EQ(built->reply.total_bytes, 0u);
  EXPECT_TRUE(built->reply.prefixes.empty());
  EXPECT_EQ(built->reply.confirmation_phrase, "permanently delete");
  EXPECT_EQ(built->planned.mode, DeleteMode::Versions);
  EXPECT_TRUE(delete_fake().requests("ListObjectsV2").empty());
}

TEST_F(DeletePlanFakeTest, FolderThatOutrunsThePageBudgetFailsThePlan) {
  generate("plain", "budget-even/", 6);
  generate("plain", "budget-odd/", 7);
  const PlanLimits limits{.page_size = 2, .pages_per_folder = 3};
  auto whole = plan("plain", CurrentSelection{{}, {"budget-even/"}}, limits);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->reply.object_count, 6u);
  delete_fake().reset();
  auto partial = plan("plain", CurrentSelection{{}, {"budget-odd/"}}, limits);
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(partial.error().kind(), CoreErrorKind::Internal);
  EXPECT_NE(partial.error().message().find("within 3 pages"), std::string::npos) << partial.error().message();
  EXPECT_EQ(delete_fake().requests("ListObjectsV2").size(), 3u);
}

TEST_F(DeletePlanFakeTest, ObjectLimitIsCheckedBeforeRequestsAndAfterEachPage) {
  generate("plain", "limit/", 2);
  const PlanLimits limits{.max_objects = 3};
  const CoreError too_many = CoreError::invalid_input(
      "selection", "A single delete can cover at most 3 objects. Narrow the selection and try again.");
  EXPECT_TRUE(plan("plain", CurrentSelection{{"a", "b", "c"}, {}}, limits).has_value());
  delete_fake().reset();
  EXPECT_EQ(plan("plain", CurrentSelection{{"a", "b", "c", "d"}, {}}, limits).error(), too_many);
  EXPECT_TRUE(delete_fake().requests("GetBucketVersioning").empty());
  auto over = plan("plain", CurrentSelection{{"a", "b"}, {"limit/"}}, limits);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), too_many);
  EXPECT_EQ(delete_fake().requests("ListObjectsV2").size(), 1u);
}

TEST_F(DeletePlanFakeTest, RepeatedPageTokenFailsThePlan) {
  generate("plain", "repeat/", 5);
  delete_fake().fault({{"operation", "ListObjectsV2"}, {"action", "repeat_token"}, {"attempt", 2}});
  auto built = plan("plain", CurrentSelection{{}, {"repeat/"}}, {.page_size = 2});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), CoreError::internal("The service repeated a listing page token."));
}

TEST_F(DeletePlanFakeTest, BucketInAnotherRegionIsPlannedWithThatRegion) {
  put("far", "away/x");
  auto built = plan("far", CurrentSelection{{}, {"away/"}});
  ASSERT_TRUE(built.has_value()) << core_error_display(built.error());
  EXPECT_EQ(built->planned.region, "eu-west-1");
  EXPECT_EQ(built->reply.object_count, 1u);
  auto lists = delete_fake().requests("ListObjectsV2");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["region"], "eu-west-1");
}

TEST_F(DeletePlanFakeTest, SelectionChecksRefuseBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::string bucket;
    DeleteSelection selection;
    CoreError error;
  };
  const std::string long_key(1025, 'k');
  const std::vector<Case> cases = {
      {"bucket", "bad bucket", CurrentSelection{{"k"}, {}},
       CoreError::invalid_input("bucket", "A bucket name may only contain letters, digits, '.', '-' and '_'.")},
      {"nothing", "plain", CurrentSelection{}, CoreError::invalid_input("selection", "Nothing was selected to delete.")},
      {"no versions", "plain", VersionsSelection{}, CoreError::invalid_input("selection", "Nothing was selected to delete.")},
      {"empty key first", "plain", CurrentSelection{{""}, {""}},
       CoreError::invalid_input("key", "An object key is required.")},
      {"whole bucket", "plain", CurrentSelection{{}, {""}},
       CoreError::invalid_input("prefixes",
                                "Deleting a whole bucket is not supported. Select the folders or objects to delete.")},
      {"no slash", "plain", CurrentSelection{{}, {"photos"}},
       CoreError::invalid_input("prefixes", "A folder prefix must end with '/'.")},
      {"prefix with LF", "plain", CurrentSelection{{}, {"a\n/"}},
       CoreError::invalid_input("key", "Must not contain NUL, carriage return or line feed characters.")},
      {"long key", "plain", CurrentSelection{{long_key}, {}},
       CoreError::invalid_input("key", "Must be at most 1024 bytes when UTF-8 encoded.")},
      {"empty version key", "plain", VersionsSelection{{{"", "v"}}},
       CoreError::invalid_input("key", "An object key is required.")},
      {"empty version id", "plain", VersionsSelection{{{"k", ""}}},
       CoreError::invalid_input("versionId", "A version id must not be empty; use null for the current version.")},
      {"too many versions", "plain", VersionsSelection{std::vector<ObjectVersionRef>(1001, {"k", "v"})},
       CoreError::invalid_input("selection", "At most 1000 versions can be deleted at once. Select fewer versions.")},
  };
  for (const auto& c : cases) {
    auto built = plan(c.bucket, c.selection);
    ASSERT_FALSE(built.has_value()) << c.name;
    EXPECT_EQ(built.error(), c.error) << c.name << ": " << core_error_display(built.error());
  }
  EXPECT_TRUE(delete_fake().control("GET", "log")["requests"].empty());
}

}  // namespace
}  // namespace qv::del::test
