/*
 * Carries the browse commands from the service object to the browse functions. Commands that need
 * S3 first await attach_clients, because the client cache cannot build a client before it has a
 * runtime. The single-answer commands then await their operation to its end, while the two
 * listings are started on the executor and report through the sink. Cancelling finds a listing by
 * its id in the registry they share.
 */
#include "core/service/service_browse.h"

#include "core/browse/deleted_listing.h"
#include "core/service/service.h"
#include "core/service/service_runtime.h"

namespace qv {
namespace {

namespace asio = boost::asio;

// The counter goes in as a plain pointer into Core, so Core must outlive every listing that holds
// it.
browse::ListingServices listing_services(Core& core) {
  return {core.browse.clients, core.browse.listings, &core.browse.listing_counter};
}

}  // namespace

asio::awaitable<std::expected<std::vector<browse::BucketSummary>, CoreError>> buckets_list(
    Core& core, std::string account_context_id) {
  // Repeating this for each command does no harm, as the first runtime attached to the cache wins.
  auto attached = attach_clients(*core.browse.clients);
  co_await std::move(attached);
  auto op = browse::list_buckets_with_regions(core.browse.clients, std::move(account_context_id));
  co_return co_await std::move(op);
}

asio::awaitable<std::expected<browse::VersioningState, CoreError>> buckets_get_versioning(
    Core& core, std::string account_context_id, std::string bucket) {
  auto attached = attach_clients(*core.browse.clients);
  co_await std::move(attached);
  auto op = browse::buckets_get_versioning(core.browse.clients, std::move(account_context_id), std::move(bucket));
  co_return co_await std::move(op);
}

asio::awaitable<std::expected<browse::ListingStarted, CoreError>> objects_list(Core& core,
                                                                               browse::ListObjectsRequest request,
                                                                               browse::EventSink sink) {
  auto attached = attach_clients(*core.browse.clients);
  // The executor is kept here, unlike in the single-answer commands, because the listing is
  // started on it. The answer is the ListingStarted value, not the listed objects.
  auto ex = co_await std::move(attached);
  co_return browse::start_object_listing(listing_services(core), ex, std::move(request), std::move(sink));
}

asio::awaitable<std::expected<browse::ListingStarted, CoreError>> objects_list_deleted(
    Core& core, browse::ListObjectsRequest request, browse::EventSink sink) {
  auto attached = attach_clients(*core.browse.clients);
  auto ex = co_await std::move(attached);
  co_return browse::start_deleted_listing(listing_services(core), ex, std::move(request), std::move(sink));
}

// Needs neither a client nor a runtime, so it attaches nothing and runs as a plain call.
void objects_list_cancel(Core& core, std::string_view listing_id) {
  browse::cancel_listing(*core.browse.listings, listing_id);
}

asio::awaitable<std::expected<browse::ObjectDetails, CoreError>> objects_head(Core& core,
                                                                              browse::HeadObjectRequest request) {
  auto attached = attach_clients(*core.browse.clients);
  co_await std::move(attached);
  auto op = browse::head_object_details(core.browse.clients, std::move(request));
  co_return co_await std::move(op);
}

asio::awaitable<std::expected<browse::PresignedGetUrl, CoreError>> objects_presign_get(
    Core& core, browse::PresignGetRequest request) {
  auto attached = attach_clients(*core.browse.clients);
  co_await std::move(attached);
  auto op = browse::presign_get_object(core.browse.clients, std::move(request));
  co_return co_await std::move(op);
}

}  // namespace qv
