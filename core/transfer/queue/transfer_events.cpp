#include "core/transfer/queue/transfer_events.h"

#include "base/json/writer.h"
#include "core/errors/core_error_json.h"

namespace qv::transfer {
namespace {

template <class T>
void append_int_or_null(std::string& out, const std::optional<T>& value) {
  if (value)
    out += std::to_string(*value);
  else
    out += "null";
}

// An event in one allocation: the fixed text of an Added is about 420 bytes, of the others
// less than 256, and what a view's texts add is known beforehand.
std::size_t expected_size(const TransferEvent& event) {
  const TransferView* view = nullptr;
  if (const auto* added = std::get_if<TransferAdded>(&event)) view = &added->transfer;
  if (const auto* moved = std::get_if<TransferRetargeted>(&event)) view = &moved->transfer;
  if (!view) return 256;
  const TransferView& v = *view;
  std::size_t size = 512 + v.transfer_id.size() + v.account_context_id.size() + v.bucket.size() + v.key.size() +
                     v.local_path.size();
  if (v.remapped_local_name) size += v.remapped_local_name->size();
  if (v.destination)
    size += v.destination->account_context_id.size() + v.destination->bucket.size() + v.destination->key.size();
  return size;
}

void append_id(std::string& out, std::string_view name, const std::string& id) {
  out += "{\"event\":\"";
  out += name;
  out += "\",\"transferId\":";
  json::append_json_string(out, id);
}

void append(std::string& out, const TransferAdded& e) {
  out += "{\"event\":\"Added\",\"transfer\":";
  append_transfer_view(out, e.transfer);
}

void append(std::string& out, const TransferProgress& e) {
  append_id(out, "Progress", e.transfer_id);
  out += ",\"bytesDone\":";
  out += std::to_string(e.snapshot.bytes_done);
  out += ",\"bytesTotal\":";
  append_int_or_null(out, e.snapshot.bytes_total);
  out += ",\"bytesPerSec\":";
  out += std::to_string(e.snapshot.bytes_per_sec);
  out += ",\"etaSecs\":";
  append_int_or_null(out, e.snapshot.eta_secs);
}

void append(std::string& out, const TransferStateChanged& e) {
  append_id(out, "StateChanged", e.transfer_id);
  out += ",\"state\":";
  json::append_json_string(out, transfer_state_name(e.state));
  out += ",\"error\":";
  if (e.error)
    serialize_core_error(*e.error, out);
  else
    out += "null";
  out += ",\"failedAt\":";
  if (e.failed_at)
    json::append_json_string(out, move_stage_name(*e.failed_at));
  else
    out += "null";
  out += ",\"moveRefusal\":";
  if (e.move_refusal)
    json::append_json_string(out, move_refusal_name(*e.move_refusal));
  else
    out += "null";
  out += ',';
  serialize_verification(out, e.verification);
}

void append(std::string& out, const TransferConflictDetected& e) {
  append_id(out, "ConflictDetected", e.transfer_id);
  out += ",\"target\":";
  json::append_json_string(out, e.target);
  out += ",\"existingSize\":";
  append_int_or_null(out, e.existing_size);
  out += ",\"existingModified\":";
  append_int_or_null(out, e.existing_modified);
}

void append(std::string& out, const TransferKeyRemapped& e) {
  append_id(out, "KeyRemapped", e.transfer_id);
  out += ",\"key\":";
  json::append_json_string(out, e.key);
  out += ",\"localName\":";
  json::append_json_string(out, e.local_name);
}

void append(std::string& out, const TransferRetargeted& e) {
  out += "{\"event\":\"Retargeted\",\"transfer\":";
  append_transfer_view(out, e.transfer);
}

void append(std::string& out, const TransferRemoved& e) { append_id(out, "Removed", e.transfer_id); }

}  // namespace

std::string transfer_event_json(const TransferEvent& event) {
  std::string out;
  out.reserve(expected_size(event));
  std::visit([&](const auto& e) { append(out, e); }, event);
  out += '}';
  return out;
}

}  // namespace qv::transfer
