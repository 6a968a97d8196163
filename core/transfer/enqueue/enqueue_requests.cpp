/*
 * Reads the JSON arguments of the download, upload and copy commands into plain structs and holds
 * the overwrite check they share. Each decoder first passes its value through array_as_record with
 * the member names, then chains required reads on one reader, and lets finish report whether they
 * succeeded. Decoding looks at shape alone; whether the values make sense together is left to the
 * enqueue functions.
 */
#include "core/transfer/enqueue/enqueue_requests.h"

#include <initializer_list>
#include <string_view>

#include "base/json/decode.h"

namespace qv::transfer {
namespace {

// The lambda decodes each element under the path it is handed, not the path of the whole list.
std::expected<std::vector<std::string>, json::ReadError> decode_texts(const json::Value& value,
                                                                      const std::string& path) {
  return json::decode_list<std::string>(
      value, path, [](const json::Value& v, const std::string& p) { return json::decode<std::string>(v, p); });
}

// The chained reads are not checked one by one, so this is where a missing or badly typed member
// becomes an error. Skipping it would return a struct with defaults in place of the failed fields.
// Unknown members are ignored.
template <class T>
std::expected<T, json::ReadError> finish(const json::ObjectReader& reader, T out) {
  if (auto done = reader.finish(json::UnknownMembers::Ignore); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace

std::expected<ConflictPolicy, json::ReadError> decode_conflict_policy(const json::Value& value,
                                                                      const std::string& path) {
  const std::string* name = nullptr;
  // Declared outside the branches because `name` may point to it after they end.
  std::string member;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    member = value.begin().key();
    name = &member;
  }
  // {"Skip": null} arrives here as "Skip", just like the plain string. {"Skip": 1}, an object with
  // two members and an unknown name all end in the one error below.
  if (name != nullptr) {
    if (auto policy = conflict_policy_from_name(*name)) return *policy;
  }
  return std::unexpected(json::ReadError{path, "expected one of \"Ask\", \"Skip\", \"Rename\", \"Overwrite\""});
}

std::expected<EnqueueDownloadRequest, json::ReadError> decode_enqueue_download_request(const json::Value& value) {
  // These names must match the ones read below; a new field has to be added in both places.
  const json::Value record = json::array_as_record(
      value, {"accountContextId", "bucket", "keys", "prefixes", "destination", "onConflict", "overwriteConfirmed"});
  EnqueueDownloadRequest out;
  json::ObjectReader r(record);
  r.required("accountContextId", out.account_context_id)
      .required("bucket", out.bucket)
      .required("keys", out.keys, decode_texts)
      .required("prefixes", out.prefixes, decode_texts)
      .required("destination", out.destination)
      .required("onConflict", out.on_conflict, decode_conflict_policy)
      .required("overwriteConfirmed", out.overwrite_confirmed);
  return finish(r, std::move(out));
}

std::expected<EnqueueUploadRequest, json::ReadError> decode_enqueue_upload_request(const json::Value& value) {
  const json::Value record = json::array_as_record(
      value, {"accountContextId", "bucket", "keyPrefix", "sources", "onConflict", "overwriteConfirmed"});
  EnqueueUploadRequest out;
  json::ObjectReader r(record);
  r.required("accountContextId", out.account_context_id)
      .required("bucket", out.bucket)
      .required("keyPrefix", out.key_prefix)
      .required("sources", out.sources, decode_texts)
      .required("onConflict", out.on_conflict, decode_conflict_policy)
      .required("overwriteConfirmed", out.overwrite_confirmed);
  return finish(r, std::move(out));
}

std::expected<EnqueueCopyRequest, json::ReadError> decode_enqueue_copy_request(const json::Value& value) {
  // The plan id stands in for buckets and keys, which the stored plan already holds.
  const json::Value record =
      json::array_as_record(value, {"copyPlanId", "onConflict", "overwriteConfirmed", "moveConfirmed"});
  EnqueueCopyRequest out;
  json::ObjectReader r(record);
  r.required("copyPlanId", out.copy_plan_id)
      .required("onConflict", out.on_conflict, decode_conflict_policy)
      .required("overwriteConfirmed", out.overwrite_confirmed)
      .required("moveConfirmed", out.move_confirmed);
  return finish(r, std::move(out));
}

// Only Overwrite without confirmation fails. Skip with false passes, and so does Skip with true,
// as the flag has no effect on other policies here.
std::expected<void, CoreError> check_overwrite_confirmed(ConflictPolicy policy, bool overwrite_confirmed) {
  if (policy == ConflictPolicy::Overwrite && !overwrite_confirmed) {
    return std::unexpected(
        CoreError::invalid_input("overwriteConfirmed", "Overwriting requires explicit confirmation."));
  }
  return {};
}

}  // namespace qv::transfer
