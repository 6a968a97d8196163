/*
 * Reads a bucket's versioning setting and reduces the outcome to a state or to an error the caller
 * must act on. The outermost function checks the name and picks a client, the middle ones run the
 * request through the region probe, and the innermost turns the status text into a state. Failures
 * are sorted only after the probe has returned, so the probe itself still sees the mapped error.
 */
#include "core/browse/bucket_versioning.h"

#include "core/aws/error_mapping.h"
#include "core/browse/bucket_region.h"
#include "core/log/log.h"
#include "core/validate/request_fields.h"
#include "platform/aws/s3/s3_buckets.h"

namespace qv::browse {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kBucketVersioningTarget = "quorvane_core::aws::versioning";

// A kind that is not listed, including one added to the enum later, takes the default branch and
// ends as Unknown.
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

// The caller sees a softened failure as a plain Unknown, so the log line is where its kind stays
// visible.
std::expected<VersioningState, CoreError> settle(CoreError error, const std::string& bucket) {
  if (fails_the_read(error.kind())) return std::unexpected(std::move(error));
  QV_INFO(kBucketVersioningTarget, "could not read the bucket's versioning state; reporting Unknown",
          log::field("bucket", bucket), log::field("kind", core_error_kind_name(error.kind())));
  return VersioningState::Unknown;
}

}  // namespace

std::string_view versioning_state_name(VersioningState state) {
  switch (state) {
    case VersioningState::Unversioned:
      return "Unversioned";
    case VersioningState::Enabled:
      return "Enabled";
    case VersioningState::Suspended:
      return "Suspended";
    case VersioningState::Unknown:
      break;
  }
  // Reached for Unknown and for a value outside the enum.
  return "Unknown";
}

// Client and name are taken by value so that the coroutine frame keeps both alive while the
// request is pending.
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
  // Any other status text is not an error: the request worked, but its answer has no state of its
  // own.
  co_return VersioningState::Unknown;
}

asio::awaitable<std::expected<VersioningInRegion, CoreError>> read_bucket_versioning_in_region(
    std::shared_ptr<s3::S3Clients> clients, s3::S3ClientHandle handle, std::string bucket) {
  std::optional<VersioningState> state;
  // The captures point at locals of this coroutine, whose frame stays in place while it waits for
  // the probe. bucket must therefore be passed on below without being moved.
  auto probe = [&state, &bucket](const s3::S3ClientHandle& client) -> asio::awaitable<std::expected<void, CoreError>> {
    auto op = s3_get_bucket_versioning(client.client, bucket);
    auto read = co_await std::move(op);
    if (!read) co_return std::unexpected(std::move(read.error()));
    state = *read;
    co_return std::expected<void, CoreError>{};
  };
  auto op = probe_in_bucket_region(*clients, std::move(handle), bucket, probe, kBucketVersioningTarget,
                                   "reading versioning in the bucket's region");
  auto found = co_await std::move(op);
  if (!found.probed) {
    auto settled = settle(std::move(found.probed.error()), bucket);
    if (!settled) co_return std::unexpected(std::move(settled.error()));
    state = *settled;
  }
  // state is filled by the probe on success and by settle otherwise, so the dereference relies on
  // a successful result meaning that the probe ran. A read that settled to Unknown still hands its
  // client back.
  co_return VersioningInRegion{std::move(found.client), *state};
}

asio::awaitable<std::expected<VersioningState, CoreError>> read_bucket_versioning(
    std::shared_ptr<s3::S3Clients> clients, s3::S3ClientHandle handle, std::string bucket) {
  auto op = read_bucket_versioning_in_region(std::move(clients), std::move(handle), std::move(bucket));
  auto read = co_await std::move(op);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return read->state;
}

asio::awaitable<std::expected<VersioningState, CoreError>> buckets_get_versioning(
    std::shared_ptr<s3::S3Clients> clients, std::string account_context_id, std::string bucket) {
  if (auto ok = validate::validate_bucket_name(bucket); !ok) co_return std::unexpected(std::move(ok.error()));
  auto handle = clients->s3_client_for_bucket(account_context_id, bucket, s3::ClientKind::Browse);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  // bucket is copied, not moved, because the log line below still needs it.
  auto read = read_bucket_versioning(clients, std::move(*handle), bucket);
  auto state = co_await std::move(read);
  if (!state) co_return state;
  QV_INFO("quorvane_core::browse", "read a bucket's versioning state",
          log::field("account_context_id", account_context_id), log::field("bucket", bucket),
          log::field("versioning", versioning_state_name(*state)));
  co_return state;
}

}  // namespace qv::browse
