// Multipart uploads: create, upload a part, list parts, complete, abort, list a bucket's open ones.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_types.h"

namespace qv::aws::s3 {

struct CreateMultipartUploadRequest {
  std::string bucket;
  std::string key;
  std::optional<std::string> content_type;
  Metadata metadata;
  std::optional<std::string> checksum_algorithm;  // e.g. "CRC32C"
  std::optional<std::string> checksum_type;       // "COMPOSITE" or "FULL_OBJECT"
  std::optional<std::string> storage_class;
  bool send_once = false;
  ContentHeaders content;
};
struct CreateMultipartUploadResult {
  std::string upload_id;
  std::optional<std::string> checksum_algorithm;
  std::optional<std::string> checksum_type;
  ResponseMeta meta;
  RetryFacts retry;  // attempts, and whether an earlier one may have created an upload too
};
boost::asio::awaitable<Result<CreateMultipartUploadResult>> create_multipart_upload(
    const AwsClient& client, CreateMultipartUploadRequest request);

struct UploadPartRequest {
  std::string bucket;
  std::string key;
  std::string upload_id;
  int part_number = 1;
  http::RequestBody body;
  std::optional<std::string> content_md5;
  std::optional<std::string> checksum_algorithm;  // as in PutObjectRequest: the part's value is worked out
  Checksums checksums;
  bool send_once = false;
};
struct UploadPartResult {
  std::string etag;
  Checksums checksums;
  ResponseMeta meta;
  RetryFacts retry;  // attempts, and whether an earlier one may have landed
};
boost::asio::awaitable<Result<UploadPartResult>> upload_part(const AwsClient& client, UploadPartRequest request);

struct ListPartsRequest {
  std::string bucket;
  std::string key;
  std::string upload_id;
  std::optional<int> max_parts;
  std::optional<int> part_number_marker;
  bool send_once = false;
};
struct PartEntry {
  int part_number = 0;
  std::string etag;
  std::uint64_t size = 0;
  std::string last_modified;
  Checksums checksums;
};
struct ListPartsResult {
  std::vector<PartEntry> parts;
  bool is_truncated = false;
  std::optional<int> next_part_number_marker;
  std::optional<std::string> checksum_algorithm;
  std::optional<std::string> checksum_type;
  ResponseMeta meta;
};
boost::asio::awaitable<Result<ListPartsResult>> list_parts(const AwsClient& client, ListPartsRequest request);

struct CompletedPart {
  int part_number = 0;
  std::optional<std::string> etag;  // left out of the body when absent
  Checksums checksums;              // per-part values, sent in the body
};
struct CompleteMultipartUploadRequest {
  std::string bucket;
  std::string key;
  std::string upload_id;
  std::vector<CompletedPart> parts;
  std::optional<std::string> if_none_match;
  std::optional<std::string> if_match;
  Checksums checksums;                       // whole-object values as headers; `type` goes into x-amz-checksum-type
  std::optional<std::uint64_t> object_size;  // x-amz-mp-object-size
  bool send_once = false;
};
struct CompleteMultipartUploadResult {
  std::string etag;
  std::string location;
  std::optional<std::string> version_id;
  Checksums checksums;
  ResponseMeta meta;
  RetryFacts retry;  // attempts, and whether an earlier one may have landed
};
boost::asio::awaitable<Result<CompleteMultipartUploadResult>> complete_multipart_upload(
    const AwsClient& client, CompleteMultipartUploadRequest request);

struct AbortMultipartUploadRequest {
  std::string bucket;
  std::string key;
  std::string upload_id;
  bool send_once = false;
};
boost::asio::awaitable<Result<ResponseMeta>> abort_multipart_upload(const AwsClient& client,
                                                                    AbortMultipartUploadRequest request);

// One page of the bucket's open uploads, keys sent and read url-encoded.
struct ListMultipartUploadsRequest {
  std::string bucket;
  std::optional<std::string> prefix;
  std::optional<std::string> key_marker;
  std::optional<std::string> upload_id_marker;
  bool send_once = false;
};
struct OpenUploadEntry {
  std::string key;
  std::string upload_id;
  std::string initiated;  // ISO 8601 as sent
};
struct ListMultipartUploadsResult {
  std::vector<OpenUploadEntry> uploads;
  bool is_truncated = false;
  std::optional<std::string> next_key_marker;
  std::optional<std::string> next_upload_id_marker;
  ResponseMeta meta;
};
boost::asio::awaitable<Result<ListMultipartUploadsResult>> list_multipart_uploads(const AwsClient& client,
                                                                                  ListMultipartUploadsRequest request);

}  // namespace qv::aws::s3
