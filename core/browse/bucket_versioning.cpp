#include "core/browse/bucket_versioning.h"

#include "core/aws/error_mapping.h"
#include "core/validate/request_fields.h"
#include "core/log/log.h"
#include "platform/aws/s3_buckets.h"

namespace qv::browse {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kBucketVersioningTarget = "quorvane_core::aws::versioning";

bool fails_the_read(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::ExpiredToken:
    case CoreErrorKind::InvalidToken:
    case CoreErrorKind::SignatureDoesNotMatch:
    case CoreErrorKind::AccountMismatch:
    case CoreErrorKind::UnknownAccountContext:
    case CoreErrorKind::NoSuchBucket:
      return true;
    default:
      return false;
  }
}

std::expected<VersioningState, CoreError> settle(CoreError error, const std::string& bucket) {
  if (fails_the_read(error.kind())) return std::unexpected(std::move(error));
  QV_INFO(kBucketVersioningTarget, "could not read the bucket's versioning state; reporting Unknown", log::field("bucket", bucket),
          log::field("kind", core_error_kind_name(error.kind())));
  return VersioningState::Unknown;
}

}  // namespace

std::string_view versioning_state_name(VersioningState state) {
  switch (state) {
    case VersioningState::Unversioned: return "Unversioned";
    case VersioningState::Enabled: return "Enabled";
    case VersioningState::Suspended: return "Suspended";
    case VersioningState::Unknown: break;
  }
  return "Unknown";
}

asio::awaitable<std::expected<VersioningState, CoreError>> s3_get_bucket_versioning(
    std::shared_ptr<const aws::AwsClient> client, std::string bucket) {
  auto op = aws::s3::get_bucket_versioning(*client, bucket);
  auto answer = co_await std::move(op);
  if (!answer)
    co_return std::unexpected(aws_errors::map_s3_sdk_error("GetBucketVersioning", answer.error(), {.bucket = bucket}));
  // The list layer reads an absent Status as the empty text.
  if (answer->status.empty()) co_return VersioningState::Unversioned;
  if (answer->status == "Enabled") co_return VersioningState::Enabled;
  if (answer->status == "Suspended") co_return VersioningState::Suspended;
  co_return VersioningState::Unknown;
}

asio::awaitable<std::expected<VersioningState, CoreError>> read_bucket_versioning(std::shared_ptr<S3Clients> clients,
                                                                                 S3ClientHandle handle,
                                                                                 std::string bucket) {
  auto first_op = s3_get_bucket_versioning(handle.client, bucket);
  auto first = co_await std::move(first_op);
  if (first) {
    clients->remember_bucket_region(handle.account_context_id, bucket, handle.region);
    co_return first;
  }
  const auto* redirect = first.error().get_if<errors::RegionRedirect>();
  if (!redirect || !redirect->region || *redirect->region == handle.region)
    co_return settle(std::move(first.error()), bucket);
  const std::string region = *redirect->region;
  QV_INFO(kBucketVersioningTarget, "reading versioning in the bucket's region", log::field("bucket", bucket),
          log::field("from", handle.region), log::field("to", region));
  clients->remember_bucket_region(handle.account_context_id, bucket, region);
  auto moved = clients->s3_client_for_region(handle.account_context_id, region, ClientKind::Browse);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  auto second_op = s3_get_bucket_versioning(moved->client, bucket);
  auto second = co_await std::move(second_op);
  if (second) co_return second;
  co_return settle(std::move(second.error()), bucket);
}

asio::awaitable<std::expected<VersioningState, CoreError>> buckets_get_versioning(std::shared_ptr<S3Clients> clients,
                                                                                 std::string account_context_id,
                                                                                 std::string bucket) {
  if (auto ok = validate::validate_bucket_name(bucket); !ok) co_return std::unexpected(std::move(ok.error()));
  auto handle = clients->s3_client_for_bucket(account_context_id, bucket, ClientKind::Browse);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  auto read = read_bucket_versioning(clients, std::move(*handle), bucket);
  auto state = co_await std::move(read);
  if (!state) co_return state;
  QV_INFO("quorvane_core::browse", "read a bucket's versioning state", log::field("account_context_id", account_context_id),
          log::field("bucket", bucket), log::field("versioning", versioning_state_name(*state)));
  co_return state;
}

}  // namespace qv::browse
