/*
 * Serialises one transfer event to JSON text. The size is estimated first, then a visit over the
 * variant picks the `write` overload of the event's type. Each overload opens the object and
 * leaves it open, and `transfer_event_json` closes it once for them all. An event type added to
 * the variant needs its own overload, or the visit does not compile.
 */
#include "core/transfer/queue/transfer_events.h"

#include "base/json/stream_writer.h"
#include "core/errors/core_error_json.h"

namespace qv::transfer {
namespace {

// An event in one allocation: the fixed text of an Added is about 420 bytes, of the others
// less than 256, and what a view's texts add is known beforehand.
std::size_t expected_size(const TransferEvent& event) {
  // Added and Retargeted are the two events that carry a whole view; for the others `view` stays
  // null and the flat 256 applies.
  const TransferView* view = nullptr;
  if (const auto* added = std::get_if<TransferAdded>(&event)) view = &added->transfer;
  if (const auto* moved = std::get_if<TransferRetargeted>(&event)) view = &moved->transfer;
  if (!view) return 256;
  const TransferView& v = *view;
  // View texts of 100 bytes together reserve 612. The figure is only a capacity, so a text that
  // outgrows it, through escaping for instance, costs another allocation and loses nothing.
  std::size_t size =
      512 + v.transfer_id.size() + v.account_context_id.size() + v.bucket.size() + v.key.size() + v.local_path.size();
  if (v.remapped_local_name) size += v.remapped_local_name->size();
  if (v.destination)
    size += v.destination->account_context_id.size() + v.destination->bucket.size() + v.destination->key.size();
  return size;
}

void begin_event(json::StreamWriter& w, std::string_view name, const std::string& id) {
  w.begin_object().member("event", name).member("transferId", id);
}

void write(json::StreamWriter& w, const TransferAdded& e) {
  // Unlike the events opened by `begin_event`, this one puts no `transferId` beside `event`.
  w.begin_object().member("event", "Added").key("transfer");
  write_transfer_view(w, e.transfer);
}

void write(json::StreamWriter& w, const TransferProgress& e) {
  begin_event(w, "Progress", e.transfer_id);
  w.member("bytesDone", e.snapshot.bytes_done)
      .member("bytesTotal", e.snapshot.bytes_total)
      .member("bytesPerSec", e.snapshot.bytes_per_sec)
      .member("etaSecs", e.snapshot.eta_secs);
}

void write(json::StreamWriter& w, const TransferStateChanged& e) {
  begin_event(w, "StateChanged", e.transfer_id);
  // `error` is written even when the state carries none, so the set of fields does not depend on
  // the state.
  w.key("state").enumeration(e.state, transfer_state_name).key("error");
  serialize_core_error(e.error, w);
  w.key("failedAt").enumeration(e.failed_at, move_stage_name);
  w.key("moveRefusal").enumeration(e.move_refusal, move_refusal_name);
  serialize_verification(w, e.verification);
}

void write(json::StreamWriter& w, const TransferConflictDetected& e) {
  begin_event(w, "ConflictDetected", e.transfer_id);
  w.member("target", e.target).member("existingSize", e.existing_size).member("existingModified", e.existing_modified);
}

void write(json::StreamWriter& w, const TransferKeyRemapped& e) {
  begin_event(w, "KeyRemapped", e.transfer_id);
  w.member("key", e.key).member("localName", e.local_name);
}

void write(json::StreamWriter& w, const TransferRetargeted& e) {
  w.begin_object().member("event", "Retargeted").key("transfer");
  write_transfer_view(w, e.transfer);
}

void write(json::StreamWriter& w, const TransferRemoved& e) { begin_event(w, "Removed", e.transfer_id); }

}  // namespace

std::string transfer_event_json(const TransferEvent& event) {
  std::string out;
  out.reserve(expected_size(event));
  json::StreamWriter w(out);
  std::visit([&](const auto& e) { write(w, e); }, event);
  w.end_object();
  return out;
}

}  // namespace qv::transfer
