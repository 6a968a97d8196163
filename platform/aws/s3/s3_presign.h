// Presigned GET links.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_types.h"

namespace qv::aws::s3 {

struct PresignGetObjectRequest {
  std::string bucket;
  std::string key;
  std::optional<std::string> version_id;
  std::chrono::seconds lifetime{3600};  // 1 s to 7 days
};
// The URL; a Construction failure for a lifetime out of range.
boost::asio::awaitable<Result<std::string>> presign_get_object(const AwsClient& client,
                                                               PresignGetObjectRequest request);

}  // namespace qv::aws::s3
