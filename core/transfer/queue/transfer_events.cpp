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

void append(std::string& out, const TransferRemoved& e) { append_id(out, "Removed", e.transfer_id); }

}  // namespace

std::string transfer_event_json(const TransferEvent& event) {
  std::string out;
  out.reserve(256);  // a Progress or StateChanged in one allocation
  std::visit([&](const auto& e) { append(out, e); }, event);
  out += '}';
  return out;
}

}  // namespace qv::transfer
