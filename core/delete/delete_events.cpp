#include "core/delete/delete_events.h"

#include "base/json/writer.h"
#include "core/errors/core_error_json.h"

namespace qv::del {
namespace {

void head(std::string& out, std::string_view event, const std::string& id, const std::string& account,
          const std::string& bucket) {
  out = "{\"event\":";
  json::append_json_string(out, event);
  out += ",\"deleteId\":";
  json::append_json_string(out, id);
  out += ",\"accountContextId\":";
  json::append_json_string(out, account);
  out += ",\"bucket\":";
  json::append_json_string(out, bucket);
}

void failures(std::string& out, const std::vector<DeleteFailure>& list) {
  out += ",\"failures\":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const DeleteFailure& f = list[i];
    if (i > 0) out += ',';
    out += "{\"key\":";
    json::append_json_string(out, f.key);
    out += ",\"versionId\":";
    json::append_json_string_or_null(out, f.version_id);
    out += ",\"reason\":";
    json::append_json_string(out, delete_failure_reason_name(f.reason));
    out += ",\"message\":";
    json::append_json_string(out, f.message);
    out += '}';
  }
  out += ']';
}

std::string to_json(const DeleteProgress& e) {
  std::string out;
  head(out, "Progress", e.delete_id, e.account_context_id, e.bucket);
  out += ",\"deleted\":" + std::to_string(e.deleted) + ",\"failed\":" + std::to_string(e.failed) +
         ",\"total\":" + std::to_string(e.total) + "}";
  return out;
}

std::string to_json(const DeleteDone& e) {
  std::string out;
  head(out, "Done", e.delete_id, e.account_context_id, e.bucket);
  out += ",\"deleted\":" + std::to_string(e.deleted);
  failures(out, e.failures);
  out += '}';
  return out;
}

std::string to_json(const DeleteFailed& e) {
  std::string out;
  head(out, "Failed", e.delete_id, e.account_context_id, e.bucket);
  out += ",\"deleted\":" + std::to_string(e.deleted);
  failures(out, e.failures);
  out += ",\"error\":";
  serialize_core_error(e.error, out);
  out += '}';
  return out;
}

}  // namespace

std::string delete_event_json(const DeleteEvent& event) {
  return std::visit([](const auto& e) { return to_json(e); }, event);
}

}  // namespace qv::del
