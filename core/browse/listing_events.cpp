/*
 * Turns listing events into JSON text and hands that text to the sink. Each event goes through
 * std::visit to a visitor, which calls event_text for the common members and adds its own through
 * a callback. Both kinds of listing share the page and failure writers and differ in the name of
 * the row array and in the totals of Done.
 */
#include "core/browse/listing_events.h"

#include "base/json/stream_writer.h"
#include "core/errors/core_error_json.h"

namespace qv::browse {
namespace {

// Keys may hold any bytes; the channel carries UTF-8 text, so bad sequences become U+FFFD
// (the writer replaces them as it escapes). A folder of a page is its prefix text.
void write_row(json::StreamWriter& w, const std::string& prefix) { w.string(prefix); }

void write_row(json::StreamWriter& w, const ObjectRow& row) {
  w.begin_object()
      .member("key", row.key)
      .member("size", row.size)
      .member("lastModified", row.last_modified)
      .member("etag", row.etag)
      .member("storageClass", row.storage_class)
      .end_object();
}

void write_row(json::StreamWriter& w, const DeletedRow& row) {
  w.begin_object()
      .member("key", row.key)
      .member("versionId", row.version_id)
      .member("deletedAt", row.deleted_at)
      .end_object();
}

// The element type picks the write_row overload: folders become plain strings, rows become
// objects. The overloads must stay above this template, because argument-dependent lookup does not
// find them in the unnamed namespace.
template <class Row>
void write_rows(json::StreamWriter& w, std::string_view name, const std::vector<Row>& rows) {
  w.key(name).begin_array();
  for (const Row& row : rows) write_row(w, row);
  w.end_array();
}

// An event of either listing: its name and the members every event starts with, then what
// `rest` writes.
template <class Rest>
std::string event_text(std::string_view event, const std::string& listing_id, const std::string& account_context_id,
                       Rest rest) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_object()
      .member("event", event)
      .member("listingId", listing_id)
      .member("accountContextId", account_context_id);
  // rest must close every array or object it opens, since the next call is meant to close the
  // event itself.
  rest(w);
  w.end_object();
  return out;
}

// A page of either listing: its folders, then its rows under `rows_name`.
template <class Page, class Row>
std::string page_json(const Page& e, std::string_view rows_name, const std::vector<Row>& rows) {
  // Capturing by reference works because event_text calls the lambda before it returns.
  return event_text("Page", e.listing_id, e.account_context_id, [&](json::StreamWriter& w) {
    w.member("seq", e.seq);
    write_rows(w, "prefixes", e.prefixes);
    write_rows(w, rows_name, rows);
  });
}

// Serves both visitors, as the failure event of a deleted listing is an alias of this type.
std::string failed_json(const listing_event::Failed& e) {
  return event_text("Failed", e.listing_id, e.account_context_id, [&](json::StreamWriter& w) {
    w.key("error");
    serialize_core_error(e.error, w);
  });
}

// Needs one overload for each alternative of the variant; std::visit does not compile if one has
// no match.
struct ListingJson {
  std::string operator()(const listing_event::Page& e) const { return page_json(e, "objects", e.objects); }
  std::string operator()(const listing_event::Done& e) const {
    return event_text("Done", e.listing_id, e.account_context_id, [&](json::StreamWriter& w) {
      w.member("totalObjects", e.total_objects).member("totalPrefixes", e.total_prefixes);
    });
  }
  std::string operator()(const listing_event::Failed& e) const { return failed_json(e); }
};

// A deleted page reads event, listingId, accountContextId, seq, prefixes, deleted, in that order.
struct DeletedJson {
  std::string operator()(const deleted_event::Page& e) const { return page_json(e, "deleted", e.deleted); }
  std::string operator()(const deleted_event::Done& e) const {
    return event_text("Done", e.listing_id, e.account_context_id, [&](json::StreamWriter& w) {
      w.member("totalDeleted", e.total_deleted).member("truncated", e.truncated);
    });
  }
  std::string operator()(const deleted_event::Failed& e) const { return failed_json(e); }
};

}  // namespace

std::string listing_event_json(const ListingEvent& event) { return std::visit(ListingJson{}, event); }
std::string deleted_listing_event_json(const DeletedListingEvent& event) { return std::visit(DeletedJson{}, event); }

// An empty sink counts as a refusal, and the short circuit then skips building the text.
bool send_event(const EventSink& sink, const ListingEvent& event) { return sink && sink(listing_event_json(event)); }
bool send_event(const EventSink& sink, const DeletedListingEvent& event) {
  return sink && sink(deleted_listing_event_json(event));
}

CoreError listing_cancelled() { return CoreError::cancelled("The listing was cancelled."); }

}  // namespace qv::browse
