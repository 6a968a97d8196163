/*
 * Renders a delete event as the JSON text that goes to the sink. delete_event_json dispatches on
 * the type held by the variant, the matching to_json overload supplies the event name and its own
 * members, and event_text wraps those in an object that opens with the shared ones.
 */
#include "core/delete/delete_events.h"

#include "base/json/stream_writer.h"
#include "core/errors/core_error_json.h"

namespace qv::del {
namespace {

// An event: its name and the members every delete event starts with, then what `rest` writes.
template <class Rest>
std::string event_text(std::string_view event, const std::string& id, const std::string& account,
                       const std::string& bucket, Rest rest) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_object().member("event", event).member("deleteId", id).member("accountContextId", account);
  w.member("bucket", bucket);
  rest(w);
  w.end_object();
  return out;
}

// Expects an open object in the writer and leaves it open, so the caller can add members after the
// list.
void failures(json::StreamWriter& w, const std::vector<DeleteFailure>& list) {
  w.key("failures").begin_array();
  for (const DeleteFailure& f : list) {
    w.begin_object()
        .member("key", f.key)
        .member("versionId", f.version_id)
        .key("reason")
        .enumeration(f.reason, delete_failure_reason_name)
        .member("message", f.message)
        .end_object();
  }
  w.end_array();
}

std::string to_json(const DeleteProgress& e) {
  return event_text("Progress", e.delete_id, e.account_context_id, e.bucket, [&](json::StreamWriter& w) {
    // `failed` is a bare count here; the failures themselves travel once, with the final event.
    w.member("deleted", e.deleted).member("failed", e.failed).member("total", e.total);
  });
}

std::string to_json(const DeleteDone& e) {
  return event_text("Done", e.delete_id, e.account_context_id, e.bucket, [&](json::StreamWriter& w) {
    w.member("deleted", e.deleted);
    failures(w, e.failures);
  });
}

std::string to_json(const DeleteFailed& e) {
  return event_text("Failed", e.delete_id, e.account_context_id, e.bucket, [&](json::StreamWriter& w) {
    w.member("deleted", e.deleted);
    failures(w, e.failures);
    // The key is written first because serialize_core_error supplies only its value.
    w.key("error");
    serialize_core_error(e.error, w);
  });
}

}  // namespace

std::string delete_event_json(const DeleteEvent& event) {
  // A type added to DeleteEvent needs its own to_json overload, or this visit does not compile.
  return std::visit([](const auto& e) { return to_json(e); }, event);
}

}  // namespace qv::del
