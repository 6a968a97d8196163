// objects_list_deleted: keys whose current entry is a delete marker, one ListObjectVersions
// page at a time, streamed as DeletedListingEvent values.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <expected>

#include "core/browse/object_listing.h"

namespace qv::browse {

// Same fields as an object listing's request.
using ListDeletedRequest = ListObjectsRequest;

std::expected<ListingStarted, CoreError> start_deleted_listing(const ListingServices& services,
                                                               const boost::asio::any_io_executor& runtime,
                                                               ListDeletedRequest request, EventSink sink);

}  // namespace qv::browse
