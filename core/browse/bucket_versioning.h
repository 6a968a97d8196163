// A bucket's versioning state, read afresh on every call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::browse {

enum class VersioningState { Unversioned, Enabled, Suspended, Unknown };
// The wire form: the bare name, e.g. "Suspended".
std::string_view versioning_state_name(VersioningState state);

// One GetBucketVersioning request; the failure is mapped.
boost::asio::awaitable<std::expected<VersioningState, CoreError>> s3_get_bucket_versioning(
    std::shared_ptr<const aws::AwsClient> client, std::string bucket);

// Follows one redirect to another region; failures that say the account or bucket is unusable
// are returned, every other failure reads as Unknown.
boost::asio::awaitable<std::expected<VersioningState, CoreError>> read_bucket_versioning(
    std::shared_ptr<s3::S3Clients> clients, s3::S3ClientHandle handle, std::string bucket);

// The same read, with the client of the region that answered it (the delete planner's).
struct VersioningInRegion {
  s3::S3ClientHandle client;
  VersioningState state = VersioningState::Unknown;
};
boost::asio::awaitable<std::expected<VersioningInRegion, CoreError>> read_bucket_versioning_in_region(
    std::shared_ptr<s3::S3Clients> clients, s3::S3ClientHandle handle, std::string bucket);

// buckets_get_versioning: the bucket check, the Browse client, the read and its log line.
boost::asio::awaitable<std::expected<VersioningState, CoreError>> buckets_get_versioning(
    std::shared_ptr<s3::S3Clients> clients, std::string account_context_id, std::string bucket);

}  // namespace qv::browse
