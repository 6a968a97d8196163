/*
 * Writes grants as JSON: one grant, an array of them, or null when nothing was picked. The
 * functions taking a writer add to a document already in progress, which lets a drop event embed a
 * list, and the ones returning a string run them over a fresh buffer.
 */
#include "core/transfer/grants/grants_json.h"

#include "base/json/stream_writer.h"

namespace qv::transfer {

void write_grant_json(json::StreamWriter& w, const Grant& grant) {
  w.begin_object()
      .member("grantId", grant.grant_id)
      .member("path", grant.path)
      .member("isDir", grant.is_dir)
      .member("size", grant.size)
      .key("access")
      .enumeration(grant.access, grant_access_name)
      .end_object();
}

std::string grant_json(const Grant& grant) {
  std::string out;
  json::StreamWriter w(out);
  write_grant_json(w, grant);
  return out;
}

void write_grant_list_json(json::StreamWriter& w, std::span<const Grant> grants) {
  // An empty span still yields an array, "[]", and not null.
  w.begin_array();
  for (const Grant& grant : grants) write_grant_json(w, grant);
  w.end_array();
}

std::string grant_list_json(std::span<const Grant> grants) {
  std::string out;
  json::StreamWriter w(out);
  write_grant_list_json(w, grants);
  return out;
}

std::string picked_grant_to_value(const std::optional<Grant>& grant) {
  return grant ? grant_json(*grant) : std::string("null");
}

}  // namespace qv::transfer
