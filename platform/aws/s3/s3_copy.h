// Server-side copies: CopyObject and UploadPartCopy.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_types.h"

namespace qv::aws::s3 {

struct CopySource {
  std::string bucket;
  std::string key;
  std::optional<std::string> version_id;
  std::optional<std::string> if_match;  // x-amz-copy-source-if-match
};

// The x-amz-copy-source value: "bucket/key" percent-encoded, with "?versionId=" when given.
std::string copy_source_header(const CopySource& source);

struct CopyObjectRequest {
  std::string bucket;
  std::string key;
  CopySource source;
  std::optional<std::string> metadata_directive;  // "COPY" or "REPLACE"
  Metadata metadata;                              // with REPLACE
  std::optional<std::string> content_type;        // with REPLACE
  std::optional<std::string> checksum_algorithm;  // x-amz-checksum-algorithm
  std::optional<std::string> storage_class;
  std::optional<std::string> if_none_match;
  std::optional<std::string> if_match;
  std::optional<std::string> tagging_directive;  // "COPY" or "REPLACE"
  std::optional<std::string> tagging;            // with REPLACE; may be empty
  bool send_once = false;
};
struct CopyObjectResult {
  std::string etag;
  std::string last_modified;
  std::optional<std::string> version_id;
  std::optional<std::string> source_version_id;
  Checksums checksums;
  ResponseMeta meta;
  RetryFacts retry;  // attempts, and whether an earlier one may have landed
};
boost::asio::awaitable<Result<CopyObjectResult>> copy_object(const AwsClient& client, CopyObjectRequest request);

struct UploadPartCopyRequest {
  std::string bucket;
  std::string key;
  std::string upload_id;
  int part_number = 1;
  CopySource source;
  std::optional<std::string> source_range;  // "bytes=first-last"
  bool send_once = false;
};
struct UploadPartCopyResult {
  std::string etag;
  std::string last_modified;
  std::optional<std::string> source_version_id;
  Checksums checksums;
  ResponseMeta meta;
  RetryFacts retry;  // attempts, and whether an earlier one may have landed
};
boost::asio::awaitable<Result<UploadPartCopyResult>> upload_part_copy(const AwsClient& client,
                                                                      UploadPartCopyRequest request);

}  // namespace qv::aws::s3
