// Single-object S3 requests: HeadObject, GetObject, PutObject, DeleteObject.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/aws/http/http_checked_sink.h"
#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_types.h"

namespace qv::aws::s3 {

struct HeadObjectRequest {
  std::string bucket;
  std::string key;
  std::optional<std::string> version_id;
  bool checksum_mode = false;  // x-amz-checksum-mode: ENABLED
  std::optional<std::string> if_match;
  // Asks about one part of a multipart object: the size is then that part's.
  std::optional<int> part_number;
  bool send_once = false;
};
struct ObjectInfo {
  std::uint64_t size = 0;
  std::string etag;
  std::string last_modified;  // HTTP date as sent
  std::string content_type;
  Metadata metadata;
  Checksums checksums;
  std::string storage_class;  // empty: STANDARD
  std::optional<std::string> version_id;
  std::optional<std::string> server_side_encryption;  // x-amz-server-side-encryption
  std::optional<std::string> sse_customer_algorithm;  // x-amz-server-side-encryption-customer-algorithm
  std::optional<std::string> restore;                 // x-amz-restore
  std::optional<std::uint64_t> parts_count;           // x-amz-mp-parts-count
  ResponseMeta meta;
  ContentHeaders content;
};
boost::asio::awaitable<Result<ObjectInfo>> head_object(const AwsClient& client, HeadObjectRequest request);

struct GetObjectRequest {
  std::string bucket;
  std::string key;
  std::optional<std::string> version_id;
  std::optional<std::string> range;  // e.g. "bytes=0-99"
  std::optional<std::string> if_match;
  bool checksum_mode = false;
  // Receives the body as it arrives; empty: the body is kept in the answer.
  http::BodySink sink;
  // Takes the place of `sink`: sees the answer's head first (see range_checked_sink).
  std::shared_ptr<http::ResponseSink> response_sink;
  bool send_once = false;
};
struct GetObjectResult {
  ObjectInfo info;  // size is the Content-Length of this answer
  std::optional<std::string> content_range;
  std::optional<std::string> body;  // when no sink was given
  RetryFacts retry;                 // attempts, and whether an earlier one may have landed
};
boost::asio::awaitable<Result<GetObjectResult>> get_object(const AwsClient& client, GetObjectRequest request);

// For the sink of a ranged GetObject: refuses an answer that is not 206 with exactly the
// Content-Range "bytes first-last/..." asked for, or whose ETag differs from `etag` when given.
http::HeadCheck ranged_get_check(std::uint64_t first, std::uint64_t last, std::optional<std::string> etag);

struct PutObjectRequest {
  std::string bucket;
  std::string key;
  http::RequestBody body;  // memory, or a file range from http::file_range_body
  std::optional<std::string> content_type;
  std::optional<std::string> content_md5;
  std::optional<std::string> if_none_match;  // "*": only when nothing is there
  std::optional<std::string> if_match;
  // x-amz-sdk-checksum-algorithm; the body's x-amz-checksum-* value is worked out before the
  // request is sent unless `checksums` has it.
  std::optional<std::string> checksum_algorithm;
  Checksums checksums;
  Metadata metadata;
  std::optional<std::string> storage_class;
  bool send_once = false;
  ContentHeaders content;
};
struct PutObjectResult {
  std::string etag;
  std::optional<std::string> version_id;
  Checksums checksums;
  // Under SSE-KMS, DSSE-KMS or SSE-C the ETag is no MD5 of the bytes.
  std::optional<std::string> server_side_encryption;  // x-amz-server-side-encryption
  std::optional<std::string> sse_customer_algorithm;  // x-amz-server-side-encryption-customer-algorithm
  ResponseMeta meta;
  RetryFacts retry;  // attempts, and whether an earlier one may have landed
};
boost::asio::awaitable<Result<PutObjectResult>> put_object(const AwsClient& client, PutObjectRequest request);

struct DeleteObjectRequest {
  std::string bucket;
  std::string key;
  std::optional<std::string> version_id;
  std::optional<std::string> if_match;
  bool send_once = false;
};
struct DeleteObjectResult {
  std::optional<std::string> version_id;
  bool delete_marker = false;
  ResponseMeta meta;
  RetryFacts retry;  // attempts, and whether an earlier one may have landed
};
boost::asio::awaitable<Result<DeleteObjectResult>> delete_object(const AwsClient& client, DeleteObjectRequest request);

}  // namespace qv::aws::s3
