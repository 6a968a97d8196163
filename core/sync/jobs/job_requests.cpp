/*
 * Decodes the JSON of the sync commands into request structs. Each decoder passes its value
 * through request_record, which lets an array stand in for an object, then reads the members by
 * name and returns through done. The name list given to request_record sets the array positions,
 * so its order is part of the accepted input and its names must match those the reader asks for.
 */
#include "core/sync/jobs/job_requests.h"

#include <initializer_list>

#include "base/json/decode.h"
#include "core/sync/jobs/sync_json.h"

namespace qv::sync {
namespace {

using json::ReadError;
using json::Value;

// An object, or its members' values in order as an array (trailing optional members may be
// left out).
std::expected<Value, ReadError> request_record(const Value& value, std::string_view record,
                                               std::initializer_list<std::string_view> names, std::size_t required) {
  // An object goes on as it is; missing members are left to the reader, while an array has its
  // length checked here.
  if (value.is_object()) return value;
  if (!value.is_array()) return std::unexpected(ReadError{"", "expected " + std::string(record)});
  // With one required member and seven names, arrays of 1 to 7 elements pass. An empty one gives
  // "invalid length 0, expected struct UpdateSyncJobRequest with 7 elements".
  if (value.size() < required || value.size() > names.size()) {
    return std::unexpected(ReadError{"", "invalid length " + std::to_string(value.size()) + ", expected " +
                                             std::string(record) + " with " + std::to_string(names.size()) +
                                             " elements"});
  }
  return json::array_as_record(value, names);
}

// The chained reads report no failure on their own; it surfaces in finish, so a partly filled
// request is never returned.
template <class T>
std::expected<T, ReadError> done(const json::ObjectReader& reader, T out) {
  if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
  return out;
}

}  // namespace

std::expected<CreateSyncJobRequest, ReadError> decode_create_sync_job_request(const Value& value) {
  // Seven names with seven required means an array must have exactly seven elements.
  auto record =
      request_record(value, "struct CreateSyncJobRequest",
                     {"accountContextId", "bucket", "prefix", "folder", "direction", "intervalSecs", "enabled"}, 7);
  if (!record) return std::unexpected(std::move(record.error()));
  CreateSyncJobRequest out;
  json::ObjectReader r(*record);
  r.required("accountContextId", out.account_context_id)
      .required("bucket", out.bucket)
      .required("prefix", out.prefix)
      .required("folder", out.folder)
      .required("direction", out.direction, decode_direction)
      .required("intervalSecs", out.interval_secs)
      .required("enabled", out.enabled);
  return done(r, std::move(out));
}

std::expected<UpdateSyncJobRequest, ReadError> decode_update_sync_job_request(const Value& value) {
  // Only the id is required. In array form a later setting needs null in the places before it:
  // ["sync-1", null, "photos"] changes just the bucket.
  auto record = request_record(value, "struct UpdateSyncJobRequest",
                               {"jobId", "folder", "bucket", "prefix", "direction", "intervalSecs", "enabled"}, 1);
  if (!record) return std::unexpected(std::move(record.error()));
  UpdateSyncJobRequest out;
  json::ObjectReader r(*record);
  r.required("jobId", out.job_id)
      .optional("folder", out.folder)
      .optional("bucket", out.bucket)
      .optional("prefix", out.prefix)
      .optional("direction", out.direction, decode_direction)
      .optional("intervalSecs", out.interval_secs)
      .optional("enabled", out.enabled);
  return done(r, std::move(out));
}

std::expected<SyncJobRef, ReadError> decode_sync_job_ref(const Value& value) {
  // An array must hold exactly one element, the id.
  auto record = request_record(value, "struct SyncJobRef", {"jobId"}, 1);
  if (!record) return std::unexpected(std::move(record.error()));
  SyncJobRef out;
  json::ObjectReader r(*record);
  r.required("jobId", out.job_id);
  return done(r, std::move(out));
}

std::expected<GetSyncLogRequest, ReadError> decode_get_sync_log_request(const Value& value) {
  // Although beforeSeq is optional, an array needs all three elements because limit comes after
  // it; null fills the middle place.
  auto record = request_record(value, "struct GetSyncLogRequest", {"jobId", "beforeSeq", "limit"}, 3);
  if (!record) return std::unexpected(std::move(record.error()));
  GetSyncLogRequest out;
  json::ObjectReader r(*record);
  r.required("jobId", out.job_id).optional("beforeSeq", out.before_seq).required("limit", out.limit);
  return done(r, std::move(out));
}

}  // namespace qv::sync
