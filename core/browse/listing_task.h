// What a running object or deleted-object listing owns, and the one way both are started.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/async/cancellation_token.h"
#include "core/browse/listing_events.h"
#include "core/browse/listing_registry.h"
#include "core/browse/object_listing.h"
#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::browse::detail {

struct ListingTask {
  std::string listing_id;
  ListObjectsRequest request;
  std::uint32_t page_size = kMaxPageSize;
  s3::S3ClientHandle client;
  std::shared_ptr<s3::S3Clients> clients;
  async::CancellationToken cancel;
  EventSink sink;
  std::shared_ptr<ListingRegistry> registry;
  std::uint64_t deleted_page_budget = 10000;
};

using ListingRun = boost::asio::awaitable<void> (*)(ListingTask);

// Checks the request, takes the bucket's Browse client, and only then registers a new
// listing id and spawns `run` on a strand of `runtime`. On failure nothing is registered and
// the sink gets nothing.
std::expected<ListingStarted, CoreError> start_listing(const ListingServices& services,
                                                       const boost::asio::any_io_executor& runtime,
                                                       ListObjectsRequest request, EventSink sink, ListingRun run);

}  // namespace qv::browse::detail
