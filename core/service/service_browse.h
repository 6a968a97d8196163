// The core's browsing commands, over the S3 client cache and the listing registry it owns.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

#include "core/browse/bucket_list.h"
#include "core/browse/bucket_versioning.h"
#include "core/browse/listing_events.h"
#include "core/browse/object_details.h"
#include "core/browse/object_listing.h"
#include "core/browse/presign.h"
#include "core/errors/core_error.h"

namespace qv {

class Core;

boost::asio::awaitable<std::expected<std::vector<browse::BucketSummary>, CoreError>> buckets_list(
    Core& core, std::string account_context_id);
boost::asio::awaitable<std::expected<browse::VersioningState, CoreError>> buckets_get_versioning(
    Core& core, std::string account_context_id, std::string bucket);
// The listings run on the runtime the call came from, after it has answered.
boost::asio::awaitable<std::expected<browse::ListingStarted, CoreError>> objects_list(
    Core& core, browse::ListObjectsRequest request, browse::EventSink sink);
boost::asio::awaitable<std::expected<browse::ListingStarted, CoreError>> objects_list_deleted(
    Core& core, browse::ListObjectsRequest request, browse::EventSink sink);
void objects_list_cancel(Core& core, std::string_view listing_id);
boost::asio::awaitable<std::expected<browse::ObjectDetails, CoreError>> objects_head(Core& core,
                                                                                     browse::HeadObjectRequest request);
boost::asio::awaitable<std::expected<browse::PresignedGetUrl, CoreError>> objects_presign_get(
    Core& core, browse::PresignGetRequest request);

}  // namespace qv
