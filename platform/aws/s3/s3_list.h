// Listing S3 objects: ListObjectsV2 and ListObjectVersions.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_types.h"

namespace qv::aws::s3 {

// Asks for one page. To walk a whole bucket, send the same request again with `continuation_token`
// set to the last result's `next_continuation_token`, for as long as `is_truncated` holds.
struct ListObjectsV2Request {
  std::string bucket;
  std::optional<std::string> prefix;
  std::optional<std::string> delimiter;
  std::optional<int> max_keys;
  std::optional<std::string> continuation_token;
  // A key to begin after, for the first page; S3 ignores it once a continuation token is sent.
  std::optional<std::string> start_after;
  bool send_once = false;
};
struct ObjectEntry {
  std::string key;  // decoded
  // Absent when the answer leaves the element out, so "" is never taken for a value.
  std::optional<std::string> last_modified;
  std::optional<std::string> etag;
  std::uint64_t size = 0;
  std::optional<std::string> storage_class;
  std::vector<std::string> checksum_algorithms;
};
struct ListObjectsV2Result {
  std::vector<ObjectEntry> objects;
  // Keys rolled up by `delimiter`: with "/" and no prefix, "a/1" and "a/2" give the single entry
  // "a/" here and nothing in `objects`.
  std::vector<std::string> common_prefixes;
  bool is_truncated = false;
  std::optional<std::string> next_continuation_token;
  // S3 counts the rolled-up prefixes too, so this can exceed the size of `objects`.
  std::uint64_t key_count = 0;
  ResponseMeta meta;
};
boost::asio::awaitable<Result<ListObjectsV2Result>> list_objects_v2(const AwsClient& client,
                                                                    ListObjectsV2Request request);

struct ListObjectVersionsRequest {
  std::string bucket;
  std::optional<std::string> prefix;
  std::optional<std::string> delimiter;
  std::optional<int> max_keys;
  std::optional<std::string> key_marker;
  // Goes with `key_marker`: S3 refuses a version marker sent without a key marker.
  std::optional<std::string> version_id_marker;
  bool send_once = false;
};
// A version or a delete marker, in the order of the answer.
struct VersionEntry {
  std::string key;
  // S3 gives the literal text "null" for an object stored while versioning was off.
  std::string version_id;
  bool is_latest = false;
  bool is_delete_marker = false;
  std::optional<std::string> last_modified;
  std::optional<std::string> etag;  // versions only
  std::uint64_t size = 0;           // versions only
  std::optional<std::string> storage_class;
};
struct ListObjectVersionsResult {
  std::vector<VersionEntry> entries;
  std::vector<std::string> common_prefixes;
  bool is_truncated = false;
  std::optional<std::string> next_key_marker;
  // Send back with `next_key_marker`, since a page can end between two versions of one key.
  std::optional<std::string> next_version_id_marker;
  ResponseMeta meta;
};
boost::asio::awaitable<Result<ListObjectVersionsResult>> list_object_versions(const AwsClient& client,
                                                                              ListObjectVersionsRequest request);

}  // namespace qv::aws::s3
