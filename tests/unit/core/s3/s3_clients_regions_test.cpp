#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/s3/s3_clients.h"
#include "core/validate/request_fields.h"

namespace qv::browse {
namespace {

// Accounts as the resolver publishes them: a generation per connected account.
class FakeDirectory final : public accounts::AccountDirectory {
 public:
  std::expected<accounts::AccountConnection, CoreError> resolve_account_context(std::string_view id) const override {
    auto it = generations.find(std::string(id));
    if (it == generations.end()) return std::unexpected(CoreError::expired_token("not connected"));
    accounts::AccountConnection c;
    c.account_context_id = std::string(id);
    c.region = "us-east-1";
    c.generation = it->second;
    return c;
  }
  std::map<std::string, std::uint64_t> generations;
};

struct Fixture {
  std::shared_ptr<FakeDirectory> directory = std::make_shared<FakeDirectory>();
  s3::S3Clients clients{directory};
};

TEST(BucketRegions, RemembersOnlyValidRegionsOfResolvableAccounts) {
  Fixture f;
  f.directory->generations["a"] = 1;
  f.clients.remember_bucket_region("a", "b", "eu-west-1");
  EXPECT_EQ(f.clients.learned_bucket_region("a", "b"), "eu-west-1");
  for (const char* bad : {"EU", "Eu-west-1", "", "x-123456789-123456789-123456789-123456789-123456789-123456789-12345"}) {
    f.clients.remember_bucket_region("a", "c", bad);
    EXPECT_FALSE(f.clients.learned_bucket_region("a", "c")) << bad;
  }
  f.clients.remember_bucket_region("a", "", "eu-west-1");
  f.clients.remember_bucket_region("unknown", "b", "eu-west-1");
  EXPECT_EQ(f.clients.learned_region_count(), 1u);
}

TEST(BucketRegions, NewGenerationPurgesOlderEntries) {
  Fixture f;
  f.directory->generations["a"] = 1;
  f.directory->generations["z"] = 1;
  f.clients.remember_bucket_region("a", "b1", "eu-west-1");
  f.clients.remember_bucket_region("a", "b2", "eu-west-2");
  f.clients.remember_bucket_region("z", "b1", "eu-west-3");
  f.directory->generations["a"] = 2;
  EXPECT_FALSE(f.clients.learned_bucket_region("a", "b1"));
  EXPECT_EQ(f.clients.learned_region_count(), 1u);  // only the other account's entry is left
  EXPECT_EQ(f.clients.learned_bucket_region("z", "b1"), "eu-west-3");
}

TEST(BucketRegions, EvictsTheOldestAtTheCap) {
  Fixture f;
  f.directory->generations["a"] = 1;
  for (std::size_t i = 0; i < s3::kMaxLearnedRegions; ++i) {
    f.clients.remember_bucket_region("a", "bucket-" + std::to_string(i), "eu-west-1");
  }
  // The same region again keeps the first sequence number, so bucket-0 is still the oldest.
  f.clients.remember_bucket_region("a", "bucket-0", "eu-west-1");
  // A changed region for a held bucket evicts nothing.
  f.clients.remember_bucket_region("a", "bucket-1", "eu-west-2");
  EXPECT_EQ(f.clients.learned_region_count(), s3::kMaxLearnedRegions);
  f.clients.remember_bucket_region("a", "new", "eu-west-1");
  EXPECT_EQ(f.clients.learned_region_count(), s3::kMaxLearnedRegions);
  EXPECT_FALSE(f.clients.learned_bucket_region("a", "bucket-0"));
  EXPECT_EQ(f.clients.learned_bucket_region("a", "bucket-1"), "eu-west-2");
  EXPECT_EQ(f.clients.learned_bucket_region("a", "new"), "eu-west-1");
}

TEST(RegionName, Messages) {
  auto empty = validate::validate_region_name("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), CoreError::invalid_input("region", "A region name must be 1 to 64 characters."));
  auto upper = validate::validate_region_name("EU");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(),
            CoreError::invalid_input("region", "A region name may only contain lowercase letters, digits and '-'."));
  EXPECT_TRUE(validate::validate_region_name(std::string(64, 'a')));
  EXPECT_FALSE(validate::validate_region_name(std::string(65, 'a')));
}

}  // namespace
}  // namespace qv::browse
