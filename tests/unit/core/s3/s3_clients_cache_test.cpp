// Clients per account, region and kind; rebuilt only when the account's provider changed.
#include "tests/unit/core/browse/browse_test_support.h"
#include "platform/aws/s3/aws_request.h"

namespace qv::browse::test {
namespace {

class ClientCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.directory->add("acct-1", "http://127.0.0.1:9", "AKID", "secret");
    h_.directory->add("acct-2", "http://127.0.0.1:9", "AKID", "secret");
  }
  const aws::AwsClient* client(const std::string& account, const std::string& region, s3::ClientKind kind) {
    auto handle = h_.clients->s3_client_for_region(account, region, kind);
    EXPECT_TRUE(handle.has_value());
    if (!handle) return nullptr;
    EXPECT_EQ(handle->region, region);
    EXPECT_EQ(handle->account_context_id, account);
    kept_.push_back(handle->client);
    return handle->client.get();
  }
  BrowseHarness h_;
  std::vector<std::shared_ptr<const aws::AwsClient>> kept_;  // so no address is reused
};

TEST_F(ClientCacheTest, OneClientPerAccountRegionAndKind) {
  auto* a = client("acct-1", "us-east-1", s3::ClientKind::Browse);
  EXPECT_EQ(client("acct-1", "us-east-1", s3::ClientKind::Browse), a);
  EXPECT_NE(client("acct-1", "us-east-1", s3::ClientKind::Transfer), a);
  EXPECT_NE(client("acct-1", "eu-west-1", s3::ClientKind::Browse), a);
  EXPECT_NE(client("acct-2", "us-east-1", s3::ClientKind::Browse), a);
  EXPECT_EQ(h_.clients->cached_client_count(), 4u);
  auto transfer = h_.clients->s3_client_for_region("acct-1", "us-east-1", s3::ClientKind::Transfer);
  ASSERT_TRUE(transfer.has_value());
  EXPECT_EQ(transfer->client->config().stall_timeout, std::chrono::seconds(30));
  EXPECT_FALSE(transfer->client->config().attempt_timeout);
}

TEST_F(ClientCacheTest, AReplacedProviderRebuildsAndPurgesOnlyStaleEntries) {
  auto* old_east = client("acct-1", "us-east-1", s3::ClientKind::Browse);
  client("acct-1", "eu-west-1", s3::ClientKind::Browse);
  auto* other = client("acct-2", "us-east-1", s3::ClientKind::Browse);
  h_.clients->remember_bucket_region("acct-1", "b", "eu-west-2");
  h_.directory->reconnect("acct-1");
  // Built under the new provider before any stale entry was hit: it must survive the purge.
  auto* fresh_west2 = client("acct-1", "eu-west-2", s3::ClientKind::Browse);
  auto* new_east = client("acct-1", "us-east-1", s3::ClientKind::Browse);
  EXPECT_NE(new_east, old_east);
  EXPECT_EQ(client("acct-1", "eu-west-2", s3::ClientKind::Browse), fresh_west2);
  EXPECT_EQ(client("acct-2", "us-east-1", s3::ClientKind::Browse), other);
  EXPECT_EQ(h_.clients->cached_client_count(), 3u);  // the stale eu-west-1 client is gone
  // The learnt region of the old provider is not used, and is gone afterwards.
  auto for_bucket = h_.clients->s3_client_for_bucket("acct-1", "b", s3::ClientKind::Browse);
  ASSERT_TRUE(for_bucket.has_value());
  EXPECT_EQ(for_bucket->region, "us-east-1");
  EXPECT_EQ(h_.clients->learned_region_count(), 0u);
}

TEST_F(ClientCacheTest, ForgettingDropsClientsAndRegionsOfOneAccount) {
  auto* a = client("acct-1", "us-east-1", s3::ClientKind::Browse);
  client("acct-2", "us-east-1", s3::ClientKind::Browse);
  h_.clients->remember_bucket_region("acct-1", "b", "eu-west-1");
  h_.clients->remember_bucket_region("acct-2", "b", "eu-west-1");
  h_.clients->forget_account_clients("acct-1");
  h_.clients->forget_account_clients("acct-never");
  EXPECT_EQ(h_.clients->cached_client_count(), 1u);
  EXPECT_EQ(h_.clients->learned_region_count(), 1u);
  EXPECT_NE(client("acct-1", "us-east-1", s3::ClientKind::Browse), a);
  auto bucket = h_.clients->s3_client_for_bucket("acct-2", "b", s3::ClientKind::Browse);
  ASSERT_TRUE(bucket.has_value());
  EXPECT_EQ(bucket->region, "eu-west-1");
}

TEST_F(ClientCacheTest, RefusalsCacheNothing) {
  auto region = h_.clients->s3_client_for_region("acct-missing", "EU", s3::ClientKind::Browse);
  ASSERT_FALSE(region.has_value());
  EXPECT_EQ(region.error(),
            CoreError::invalid_input("region", "A region name may only contain lowercase letters, digits and '-'."));
  auto unknown = h_.clients->s3_client_for_bucket("acct-missing", "b", s3::ClientKind::Browse);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), CoreErrorKind::UnknownAccountContext);

  h_.directory->add("acct-remote-http", "http://example.com", "AKID", "secret");
  auto endpoint = h_.clients->s3_client_for_bucket("acct-remote-http", "b", s3::ClientKind::Browse);
  ASSERT_FALSE(endpoint.has_value());
  const auto* invalid = endpoint.error().get_if<errors::InvalidInput>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->field, "endpoint.url");
  EXPECT_EQ(h_.clients->cached_client_count(), 0u);

  s3::S3Clients detached(h_.directory);
  auto early = detached.s3_client_for_bucket("acct-1", "b", s3::ClientKind::Browse);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().kind(), CoreErrorKind::Internal);
}

}  // namespace
}  // namespace qv::browse::test
