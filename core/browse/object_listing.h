// objects_list: one ListObjectsV2 page at a time streamed as ListingEvent values.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/browse/listing_events.h"
#include "core/browse/listing_registry.h"
#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::browse {

inline constexpr std::uint32_t kMaxPageSize = 1000;

struct ListObjectsRequest {
  std::string account_context_id;
  std::string bucket;
  std::string prefix;
  std::optional<std::string> delimiter;
  std::optional<std::uint32_t> page_size;
};

struct ListingStarted {
  std::string listing_id;
};

// What both listing commands work with; the core owns all three.
struct ListingServices {
  std::shared_ptr<s3::S3Clients> clients;
  std::shared_ptr<ListingRegistry> registry;
  std::atomic<std::uint64_t>* counter = nullptr;
  // Pages a deleted-object listing may request before it ends as truncated.
  std::uint64_t deleted_page_budget = 10000;
};

// Checks the request, takes the bucket's Browse client, registers the listing and starts its
// task on `runtime`. On failure nothing is registered and the sink gets nothing.
std::expected<ListingStarted, CoreError> start_object_listing(const ListingServices& services,
                                                              const boost::asio::any_io_executor& runtime,
                                                              ListObjectsRequest request, EventSink sink);

// The page size of a request: 1000 when absent, else 1 to 1000.
std::expected<std::uint32_t, CoreError> checked_page_size(std::optional<std::uint32_t> page_size);

}  // namespace qv::browse
