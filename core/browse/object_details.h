// objects_head: the details of one object, its current version or a named one.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::browse {

struct ObjectChecksum {
  std::string algorithm;  // "CRC64NVME", "CRC32C", "CRC32", "SHA256" or "SHA1"
  std::string value;      // as sent, a multipart object's "-N" ending included
};

struct ObjectDetails {
  std::string bucket;
  std::string key;
  std::uint64_t size = 0;
  std::optional<std::int64_t> last_modified;
  std::optional<std::string> etag;
  std::optional<std::string> version_id;  // the version the answer reports
  std::optional<std::string> content_type;
  std::optional<std::string> storage_class;
  std::optional<ObjectChecksum> checksum;
  std::optional<std::string> server_side_encryption;
};

struct HeadObjectRequest {
  std::string account_context_id;
  std::string bucket;
  std::string key;
  std::optional<std::string> version_id;
};

// Checks the request, sends HeadObject in checksum mode (the service shows checksums only
// then), follows one region redirect and remembers the region that answered.
boost::asio::awaitable<std::expected<ObjectDetails, CoreError>> head_object_details(
    std::shared_ptr<s3::S3Clients> clients, HeadObjectRequest request);

std::string object_details_json(const ObjectDetails& details);

}  // namespace qv::browse
