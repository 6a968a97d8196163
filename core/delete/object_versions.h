// The stored versions and delete markers of one object key, newest first, in one reply.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::del {

struct ListVersionsRequest {
  std::string account_context_id;
  std::string bucket;
  std::string key;
};

struct VersionRow {
  std::string key;
  std::string version_id;
  bool is_latest = false;
  bool is_delete_marker = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> last_modified;
  std::optional<std::string> etag;
  std::optional<std::string> storage_class;
};

struct ObjectVersions {
  std::vector<VersionRow> versions;
  bool truncated = false;
};

struct VersionsLimits {
  int page_size = 1000;          // max-keys of each page
  std::size_t max_rows = 1000;   // rows in a reply
  std::uint32_t max_pages = 16;  // the first page and at most 15 more
};

boost::asio::awaitable<std::expected<ObjectVersions, CoreError>> list_object_versions(
    std::shared_ptr<s3::S3Clients> clients, ListVersionsRequest request, VersionsLimits limits = {});

std::string object_versions_json(const ObjectVersions& versions);

}  // namespace qv::del
