// buckets_list: every bucket of an account context with its region and creation time.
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

namespace qv::browse {

struct BucketSummary {
  std::string name;
  std::optional<std::string> region;
  std::optional<std::int64_t> created_at;
};

struct BucketListLimits {
  int max_pages = 1000;
  std::size_t max_region_lookups = 500;
  std::size_t lookup_batch = 8;
};

// Pages through ListBuckets on the account's own region, looks up the region of at most 500
// buckets the listing does not place, 8 at a time, and teaches the cache every region found.
boost::asio::awaitable<std::expected<std::vector<BucketSummary>, CoreError>> list_buckets_with_regions(
    std::shared_ptr<s3::S3Clients> clients, std::string account_context_id, BucketListLimits limits = {});

// [{"name", "region", "createdAt"}, ...]
std::string bucket_summaries_json(const std::vector<BucketSummary>& rows);

}  // namespace qv::browse
