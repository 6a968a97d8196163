// Bucket-level S3 requests: ListBuckets, GetBucketLocation, GetBucketVersioning.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_types.h"

namespace qv::aws::s3 {

// Fields left at none are not sent, so a default request asks for the first page at the service's
// own page size.
struct ListBucketsRequest {
  std::optional<std::string> continuation_token;
  std::optional<int> max_buckets;
  bool send_once = false;
};
struct BucketEntry {
  std::string name;
  std::optional<std::string> creation_date;  // ISO 8601 as sent
  std::optional<std::string> region;         // BucketRegion, when the service names it
};
// One page. When continuation_token is set, pass it in the next ListBucketsRequest to go on.
struct ListBucketsResult {
  std::vector<BucketEntry> buckets;
  std::string owner_id;
  std::optional<std::string> continuation_token;
  ResponseMeta meta;
};
// The request is taken by value and lives in the coroutine; the client is held by reference and
// must outlive the awaitable.
boost::asio::awaitable<Result<ListBucketsResult>> list_buckets(const AwsClient& client,
                                                               ListBucketsRequest request = {});

// The constraint is passed on unmapped, so a caller that needs a region name has to translate ""
// and "EU" itself.
struct GetBucketLocationResult {
  std::string location_constraint;  // empty for us-east-1; "EU" stays "EU"
  ResponseMeta meta;
};
boost::asio::awaitable<Result<GetBucketLocationResult>> get_bucket_location(const AwsClient& client, std::string bucket,
                                                                            bool send_once = false);

// S3 leaves Status out for a bucket whose versioning was never set, which is a different state
// from "Suspended".
struct GetBucketVersioningResult {
  std::string status;  // "", "Enabled" or "Suspended"
  std::string mfa_delete;
  ResponseMeta meta;
};
boost::asio::awaitable<Result<GetBucketVersioningResult>> get_bucket_versioning(const AwsClient& client,
                                                                                std::string bucket,
                                                                                bool send_once = false);

}  // namespace qv::aws::s3
