#include "core/transfer/grants/grants_json.h"

#include "base/json/writer.h"

namespace qv::transfer {

void append_grant_json(std::string& out, const Grant& grant) {
  out += "{\"grantId\":";
  json::append_json_string(out, grant.grant_id);
  out += ",\"path\":";
  json::append_json_string(out, grant.path);
  out += ",\"isDir\":";
  out += grant.is_dir ? "true" : "false";
  out += ",\"size\":";
  out += grant.size ? std::to_string(*grant.size) : "null";
  out += ",\"access\":";
  json::append_json_string(out, grant_access_name(grant.access));
  out += '}';
}

std::string grant_json(const Grant& grant) {
  std::string out;
  append_grant_json(out, grant);
  return out;
}

void append_grant_list_json(std::string& out, std::span<const Grant> grants) {
  out += '[';
  for (std::size_t i = 0; i < grants.size(); ++i) {
    if (i > 0) out += ',';
    append_grant_json(out, grants[i]);
  }
  out += ']';
}

std::string grant_list_json(std::span<const Grant> grants) {
  std::string out;
  append_grant_list_json(out, grants);
  return out;
}

std::string picked_grant_to_value(const std::optional<Grant>& grant) {
  return grant ? grant_json(*grant) : std::string("null");
}

}  // namespace qv::transfer
