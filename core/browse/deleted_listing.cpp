/*
 * Walks a bucket's versions page by page and streams the deleted keys to the sink. The run loop
 * fetches a page, lets deleted_rows_of_page decide its keys, sends what was found and moves the
 * markers on until one of the endings is reached. Fetching hides a region redirect by swapping the
 * client inside the listing, so later pages go straight to the new region. The loop only records
 * how it ended; the closing event and log line are produced once, after the id has left the
 * registry.
 */
#include "core/browse/deleted_listing.h"

#include "base/numeric/saturating.h"
#include "core/aws/error_mapping.h"
#include "core/browse/cancel_race.h"
#include "core/browse/deleted_choice.h"
#include "core/browse/listing_task.h"
#include "core/log/log.h"
#include "platform/aws/s3/s3_list.h"

namespace qv::browse {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kDeletedListingTarget = "quorvane_core::browse::deleted";

// A position in the listing. Equality covers both fields, so moving to another version of the same
// key counts as progress.
struct Markers {
  std::string key;
  std::optional<std::string> version_id;
  bool operator==(const Markers&) const = default;
};

using Listing = detail::ListingTask;

using VersionsAnswer = aws::s3::ListObjectVersionsResult;
using VersionsPageOutcome = std::expected<std::optional<VersionsAnswer>, CoreError>;

// Has three outcomes: an error, an empty optional when the cancel won the race, or a page. Callers
// must check both layers before using the answer. listing is held by reference and has to outlive
// the wait.
asio::awaitable<VersionsPageOutcome> list_deleted_page(std::shared_ptr<const aws::AwsClient> client,
                                                       const Listing& listing, std::optional<Markers> markers) {
  aws::s3::ListObjectVersionsRequest r;
  r.bucket = listing.request.bucket;
  r.prefix = listing.request.prefix;
  r.delimiter = listing.request.delimiter;
  r.max_keys = static_cast<int>(listing.page_size);
  if (markers) {
    // These moves empty this coroutine's own copy, so the caller can send the same markers again
    // after a redirect.
    r.key_marker = std::move(markers->key);
    r.version_id_marker = std::move(markers->version_id);
  }
  auto op = aws::s3::list_object_versions(*client, std::move(r));
  auto race = detail::race_cancel(listing.cancel, std::move(op));
  auto raced = co_await std::move(race);
  if (!raced) co_return std::optional<VersionsAnswer>{};
  if (!*raced)
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("ListObjectVersions", raced->error(), {.bucket = listing.request.bucket}));
  co_return std::move(**raced);
}

// Tries the current client first and repeats the same page at most once, in the region a redirect
// names. A second redirect is returned as an ordinary error.
asio::awaitable<VersionsPageOutcome> fetch_versions_page(Listing& listing, const std::optional<Markers>& markers) {
  auto first_op = list_deleted_page(listing.client.client, listing, markers);
  auto first = co_await std::move(first_op);
  if (first) {
    // A cancelled request proves nothing about the region, so it is remembered only when a page
    // came back.
    if (*first)
      listing.clients->remember_bucket_region(listing.request.account_context_id, listing.request.bucket,
                                              listing.client.region);
    co_return first;
  }
  const auto* redirect = first.error().get_if<errors::RegionRedirect>();
  // A redirect that names no region, or the one already in use, would only lead to the same
  // answer, so the first error stands.
  if (!redirect || !redirect->region || *redirect->region == listing.client.region) co_return first;
  const std::string region = *redirect->region;
  QV_INFO(kDeletedListingTarget, "retrying the deleted-object listing against the bucket's region",
          log::field("bucket", listing.request.bucket), log::field("from", listing.client.region),
          log::field("to", region));
  listing.clients->remember_bucket_region(listing.request.account_context_id, listing.request.bucket, region);
  auto moved =
      listing.clients->s3_client_for_region(listing.request.account_context_id, region, s3::ClientKind::Browse);
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  // Replacing the listing's client is what spares the following pages the redirect.
  listing.client = std::move(*moved);
  auto second_op = list_deleted_page(listing.client.client, listing, markers);
  co_return co_await std::move(second_op);
}

enum class DeletedEnding { Running, Finished, Truncated, Failed, Cancelled, ChannelClosed };

asio::awaitable<void> run_deleted_listing(Listing listing) {
  // seq numbers the events sent, while pages counts the answers received. If the first and third
  // pages have rows and the second has none, the events carry 0 and 1 while pages reaches 3.
  std::uint32_t seq = 0;
  std::uint64_t total_deleted = 0;
  std::uint64_t pages = 0;
  std::optional<Markers> markers;
  std::optional<std::string> carried;
  std::optional<CoreError> failure;
  // A listing cancelled before it starts skips the loop, sends no request and still reports its
  // ending.
  DeletedEnding ending = listing.cancel.is_cancelled() ? DeletedEnding::Cancelled : DeletedEnding::Running;
  // References into listing, which lives in this coroutine's frame; neither field may be moved
  // from before the closing event is sent.
  const auto& id = listing.listing_id;
  const auto& account = listing.request.account_context_id;

  while (ending == DeletedEnding::Running) {
    auto fetch = fetch_versions_page(listing, markers);
    auto page = co_await std::move(fetch);
    if (!page) {
      failure = std::move(page.error());
      ending = DeletedEnding::Failed;
      break;
    }
    if (!*page) {
      ending = DeletedEnding::Cancelled;
      break;
    }
    VersionsAnswer& answer = **page;
    pages = numeric::saturating_add<std::uint64_t>(pages, 1);
    DeletedPageRows decided = deleted_rows_of_page(answer.entries, carried);
    // A page that decided no key leaves the old value standing, so a key whose versions span
    // several pages is still skipped on the later ones.
    if (decided.greatest_key) carried = std::move(decided.greatest_key);
    std::vector<std::string> prefixes;
    for (auto& p : answer.common_prefixes) {
      if (!p.empty()) prefixes.push_back(std::move(p));
    }
    // next stays empty unless the answer is truncated and also gives a key to continue from; an
    // empty next ends the listing as Finished.
    std::optional<Markers> next;
    if (answer.is_truncated && answer.next_key_marker)
      next = Markers{std::move(*answer.next_key_marker), std::move(answer.next_version_id_marker)};
    total_deleted = numeric::saturating_add<std::uint64_t>(total_deleted, decided.rows.size());
    // A page with neither rows nor folders sends nothing and uses up no sequence number.
    if (!decided.rows.empty() || !prefixes.empty()) {
      deleted_event::Page event{id, account, seq, std::move(prefixes), std::move(decided.rows)};
      if (!send_event(listing.sink, DeletedListingEvent(std::move(event)))) {
        ending = DeletedEnding::ChannelClosed;
        break;
      }
      seq = numeric::saturating_add<std::uint32_t>(seq, 1);
    }
    if (!next) {
      ending = DeletedEnding::Finished;
    } else if (markers && *markers == *next) {
      // Asking again with the same markers could go round forever, so a repeat ends the listing as
      // a failure.
      failure = CoreError::internal("The service repeated a listing page marker.");
      ending = DeletedEnding::Failed;
    } else if (pages >= listing.deleted_page_budget) {
      // The budget is tested after the page was sent and after the check for a last page. With a
      // budget of 3, the third page is still delivered, and the ending is Truncated only if a
      // fourth would follow.
      QV_INFO(kDeletedListingTarget, "stopped the deleted-object listing at the page budget",
              log::field("listing_id", id), log::field("bucket", listing.request.bucket), log::field("pages", pages));
      ending = DeletedEnding::Truncated;
    } else {
      markers = std::move(next);
      if (listing.cancel.is_cancelled()) ending = DeletedEnding::Cancelled;
    }
  }

  // The id is removed before the closing event goes out, so a cancel sent in reply to that event
  // finds nothing to cancel.
  listing.registry->unregister_listing(id);
  switch (ending) {
    case DeletedEnding::Finished:
    case DeletedEnding::Truncated: {
      const bool truncated = ending == DeletedEnding::Truncated;
      QV_INFO(kDeletedListingTarget, "deleted-object listing finished", log::field("listing_id", id),
              log::field("account_context_id", account), log::field("bucket", listing.request.bucket),
              log::field("pages", pages), log::field("emitted_pages", seq), log::field("total_deleted", total_deleted),
              log::field("truncated", truncated));
      send_event(listing.sink, DeletedListingEvent(deleted_event::Done{id, account, total_deleted, truncated}));
      break;
    }
    case DeletedEnding::Failed:
      // Each path to Failed sets failure first, which the dereference relies on. The kind is
      // logged before the error is moved into the event.
      QV_WARN(kDeletedListingTarget, "deleted-object listing failed", log::field("listing_id", id),
              log::field("bucket", listing.request.bucket), log::field("kind", core_error_kind_name(failure->kind())));
      send_event(listing.sink, DeletedListingEvent(deleted_event::Failed{id, account, std::move(*failure)}));
      break;
    case DeletedEnding::Cancelled:
      send_event(listing.sink, DeletedListingEvent(deleted_event::Failed{id, account, listing_cancelled()}));
      break;
    case DeletedEnding::ChannelClosed:
      QV_DEBUG(kDeletedListingTarget, "deleted-object listing channel closed; stopped", log::field("listing_id", id));
      break;
    // The loop cannot leave this value behind; the case only completes the switch.
    case DeletedEnding::Running:
      break;
  }
}

}  // namespace

std::expected<ListingStarted, CoreError> start_deleted_listing(const ListingServices& services,
                                                               const asio::any_io_executor& runtime,
                                                               ListDeletedRequest request, EventSink sink) {
  return detail::start_listing(services, runtime, std::move(request), std::move(sink), run_deleted_listing);
}

}  // namespace qv::browse
