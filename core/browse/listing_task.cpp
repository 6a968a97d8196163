/*
 * Starts either kind of listing: it checks the request, obtains a client, registers an id and
 * spawns the given coroutine with everything it needs moved into one task. A second path covers a
 * coroutine that stops without reporting its own ending.
 */
#include "core/browse/listing_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "base/async/spawn.h"
#include "base/async/task_end.h"
#include "core/validate/request_fields.h"

namespace qv::browse::detail {

std::expected<ListingStarted, CoreError> start_listing(const ListingServices& services,
                                                       const boost::asio::any_io_executor& runtime,
                                                       ListObjectsRequest request, EventSink sink, ListingRun run) {
  auto page_size = checked_page_size(request.page_size);
  if (!page_size) return std::unexpected(std::move(page_size.error()));
  if (auto ok = validate::validate_bucket_name(request.bucket); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = validate::validate_text_field("prefix", request.prefix); !ok)
    return std::unexpected(std::move(ok.error()));
  if (request.delimiter) {
    if (auto ok = validate::validate_delimiter(*request.delimiter); !ok) return std::unexpected(std::move(ok.error()));
  }
  auto client =
      services.clients->s3_client_for_bucket(request.account_context_id, request.bucket, s3::ClientKind::Browse);
  if (!client) return std::unexpected(std::move(client.error()));
  std::string id = new_listing_id(*services.counter);
  auto cancel = services.registry->register_listing(id);
  // The braces follow the field order of ListingTask. id is copied because the handler and the
  // result below use it too.
  ListingTask task{id,
                   std::move(request),
                   *page_size,
                   std::move(*client),
                   services.clients,
                   std::move(cancel),
                   std::move(sink),
                   services.registry,
                   services.deleted_page_budget};
  // Copies what it needs out of task, so it must be built before task is moved into the coroutine.
  auto failed = [registry = services.registry, sink = task.sink, id,
                 account = task.request.account_context_id](const std::string&) {
    registry->unregister_listing(id);
    // A ListingEvent serves deleted listings as well, because both kinds write the same failure
    // text.
    send_event(sink, ListingEvent(
                         listing_event::Failed{id, account, CoreError::internal("The listing stopped unexpectedly.")}));
  };
  async::spawn_task(runtime, run(std::move(task)), async::TaskEnd(runtime, "a listing", std::move(failed)));
  // Nothing here holds back the first event until the caller has this id.
  return ListingStarted{std::move(id)};
}

}  // namespace qv::browse::detail
