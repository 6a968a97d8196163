// The objects a download selection stands for: chosen keys read with HeadObject, chosen
// prefixes listed flat, sorted by key without repeats.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/transfer/checksums/checksum.h"

namespace qv::transfer {

struct DownloadCandidate {
  std::string key;
  std::optional<std::string> etag;
  std::optional<std::pair<std::string, ChecksumKind>> expected_checksum;  // chosen keys only
  std::uint64_t size = 0;
  bool operator==(const DownloadCandidate&) const = default;
};

struct DownloadExpandLimits {
  // Listed objects beyond this refuse the selection; chosen keys count but are never refused.
  std::uint64_t max_objects = 100000;
  // A prefix whose listing is still truncated after this many pages fails.
  std::uint32_t max_pages = 2000;
};

CoreError too_many_objects_error(std::uint64_t limit);

// Requests go one at a time: the keys in order, then each prefix page by page. A listing that
// repeats its token or outlasts the page cap fails rather than giving a partial set.
boost::asio::awaitable<std::expected<std::vector<DownloadCandidate>, CoreError>> expand_download_selection(
    s3::S3ClientHandle client, std::string bucket, std::vector<std::string> keys, std::vector<std::string> prefixes,
    DownloadExpandLimits limits);

}  // namespace qv::transfer
