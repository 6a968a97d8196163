// DeleteObjects: many keys (or versions) in one request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_types.h"

namespace qv::aws::s3 {

struct ObjectIdentifier {
  std::string key;
  // With none, a delete in a versioned bucket adds a delete marker and keeps the data; with an id,
  // that version itself is removed.
  std::optional<std::string> version_id;
};
struct DeleteObjectsRequest {
  std::string bucket;
  std::vector<ObjectIdentifier> objects;  // at most 1,000
  // S3 then reports only the failures, so `deleted` stays empty for objects that were removed.
  bool quiet = false;
  bool send_once = false;
};
struct DeletedObject {
  std::string key;
  std::optional<std::string> version_id;
  bool delete_marker = false;
  std::optional<std::string> delete_marker_version_id;
};
struct DeleteError {
  std::string key;
  std::optional<std::string> version_id;
  std::string code;
  std::string message;
};
struct DeleteObjectsResult {
  std::vector<DeletedObject> deleted;
  // Can be filled although the call succeeded, so check it before treating the batch as deleted.
  std::vector<DeleteError> errors;
  ResponseMeta meta;
};
// The body's Content-MD5 is computed here.
boost::asio::awaitable<Result<DeleteObjectsResult>> delete_objects(const AwsClient& client,
                                                                   DeleteObjectsRequest request);

}  // namespace qv::aws::s3
