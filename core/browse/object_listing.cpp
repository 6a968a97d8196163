#include "core/browse/object_listing.h"

#include "base/numeric/saturating.h"
#include "core/aws/error_mapping.h"
#include "core/browse/cancel_race.h"
#include "core/browse/listing_task.h"
#include "core/log/log.h"
#include "core/s3/s3_times.h"
#include "platform/aws/s3/s3_list.h"

namespace qv::browse {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kObjectListingTarget = "quorvane_core::browse::listing";

using Listing = detail::ListingTask;

// The page's answer, a cancel (none), or the mapped failure.
using PageOutcome = std::expected<std::optional<aws::s3::ListObjectsV2Result>, CoreError>;

asio::awaitable<std::optional<aws::s3::Result<aws::s3::ListObjectsV2Result>>> list_objects_page(
    std::shared_ptr<const aws::AwsClient> client, const Listing& listing, std::optional<std::string> token) {
  aws::s3::ListObjectsV2Request r;
  r.bucket = listing.request.bucket;
  r.prefix = listing.request.prefix;
  r.delimiter = listing.request.delimiter;
  r.max_keys = static_cast<int>(listing.page_size);
  r.continuation_token = std::move(token);
  auto op = aws::s3::list_objects_v2(*client, std::move(r));
  auto race = detail::race_cancel(listing.cancel, std::move(op));
  co_return co_await std::move(race);
}

CoreError mapped(const aws::AwsFailure& failure, const Listing& listing) {
  return aws_errors::map_s3_sdk_error("ListObjectsV2", failure, {.bucket = listing.request.bucket});
}

// One page, following one region redirect that names another region.
asio::awaitable<PageOutcome> fetch_page(Listing& listing, std::optional<std::string> token) {
  auto first_op = list_objects_page(listing.client.client, listing, token);
  auto first = co_await std::move(first_op);
  if (!first) co_return std::optional<aws::s3::ListObjectsV2Result>{};
  if (*first) {
    listing.clients->remember_bucket_region(listing.request.account_context_id, listing.request.bucket,
                                            listing.client.region);
    co_return std::move(**first);
  }
  CoreError error = mapped(first->error(), listing);
  const auto* redirect = error.get_if<errors::RegionRedirect>();
  if (!redirect || !redirect->region || *redirect->region == listing.client.region)
    co_return std::unexpected(std::move(error));
  const std::string region = *redirect->region;
  QV_INFO(kObjectListingTarget, "retrying the listing against the bucket's region",
          log::field("bucket", listing.request.bucket), log::field("from", listing.client.region),
          log::field("to", region));
  listing.clients->remember_bucket_region(listing.request.account_context_id, listing.request.bucket, region);
  auto moved =
      listing.clients->s3_client_for_region(listing.request.account_context_id, region, s3::ClientKind::Browse);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  listing.client = std::move(*moved);
  auto second_op = list_objects_page(listing.client.client, listing, std::move(token));
  auto second = co_await std::move(second_op);
  if (!second) co_return std::optional<aws::s3::ListObjectsV2Result>{};
  if (!*second) co_return std::unexpected(mapped(second->error(), listing));
  co_return std::move(**second);
}

ObjectRow object_row(aws::s3::ObjectEntry& entry) {
  ObjectRow row;
  row.key = std::move(entry.key);
  row.size = entry.size;
  row.last_modified = s3::optional_iso8601_millis(entry.last_modified);
  row.etag = std::move(entry.etag);
  row.storage_class = std::move(entry.storage_class);
  return row;
}

enum class Ending { Finished, Failed, Cancelled, ChannelClosed };

asio::awaitable<void> run_object_listing(Listing listing) {
  std::optional<std::string> token;
  std::uint32_t pages = 0;
  std::uint64_t total_objects = 0;
  std::uint64_t total_prefixes = 0;
  Ending ending = Ending::Finished;
  std::optional<CoreError> failure;
  const auto& id = listing.listing_id;
  const auto& account = listing.request.account_context_id;

  if (listing.cancel.is_cancelled()) ending = Ending::Cancelled;
  while (ending == Ending::Finished) {
    auto fetch = fetch_page(listing, token);
    auto page = co_await std::move(fetch);
    if (!page) {
      ending = Ending::Failed;
      failure = std::move(page.error());
      break;
    }
    if (!*page) {
      ending = Ending::Cancelled;
      break;
    }
    auto& answer = **page;
    listing_event::Page event{id, account, pages, {}, {}};
    event.prefixes.reserve(answer.common_prefixes.size());
    for (auto& p : answer.common_prefixes) {
      // The list layer reads a CommonPrefixes entry without Prefix as the empty text.
      if (!p.empty()) event.prefixes.push_back(std::move(p));
    }
    event.objects.reserve(answer.objects.size());
    for (auto& entry : answer.objects) {
      // A key is never empty in S3; the empty text stands for an entry without one.
      if (!entry.key.empty()) event.objects.push_back(object_row(entry));
    }
    total_objects = numeric::saturating_add<std::uint64_t>(total_objects, event.objects.size());
    total_prefixes = numeric::saturating_add<std::uint64_t>(total_prefixes, event.prefixes.size());
    if (!send_event(listing.sink, ListingEvent(std::move(event)))) {
      ending = Ending::ChannelClosed;
      break;
    }
    pages = numeric::saturating_add<std::uint32_t>(pages, 1);
    if (!answer.next_continuation_token) break;
    if (token && *answer.next_continuation_token == *token) {
      ending = Ending::Failed;
      failure = CoreError::internal("The service repeated a listing page token.");
      break;
    }
    token = std::move(answer.next_continuation_token);
    if (listing.cancel.is_cancelled()) ending = Ending::Cancelled;
  }

  listing.registry->unregister_listing(id);
  switch (ending) {
    case Ending::Finished:
      QV_INFO(kObjectListingTarget, "listing finished", log::field("listing_id", id),
              log::field("account_context_id", account), log::field("bucket", listing.request.bucket),
              log::field("pages", pages), log::field("total_objects", total_objects),
              log::field("total_prefixes", total_prefixes));
      send_event(listing.sink, ListingEvent(listing_event::Done{id, account, total_objects, total_prefixes}));
      break;
    case Ending::Failed:
      QV_WARN(kObjectListingTarget, "listing failed", log::field("listing_id", id),
              log::field("bucket", listing.request.bucket), log::field("kind", core_error_kind_name(failure->kind())));
      send_event(listing.sink, ListingEvent(listing_event::Failed{id, account, std::move(*failure)}));
      break;
    case Ending::Cancelled:
      send_event(listing.sink, ListingEvent(listing_event::Failed{id, account, listing_cancelled()}));
      break;
    case Ending::ChannelClosed:
      QV_DEBUG(kObjectListingTarget, "listing channel closed; stopped", log::field("listing_id", id));
      break;
  }
}

}  // namespace

std::expected<std::uint32_t, CoreError> checked_page_size(std::optional<std::uint32_t> page_size) {
  if (!page_size) return kMaxPageSize;
  if (*page_size < 1 || *page_size > kMaxPageSize)
    return std::unexpected(CoreError::invalid_input("pageSize", "Page size must be between 1 and 1000."));
  return *page_size;
}

std::expected<ListingStarted, CoreError> start_object_listing(const ListingServices& services,
                                                              const asio::any_io_executor& runtime,
                                                              ListObjectsRequest request, EventSink sink) {
  return detail::start_listing(services, runtime, std::move(request), std::move(sink), run_object_listing);
}

}  // namespace qv::browse
