/*
 * Decodes the JSON arguments of the delete commands into typed records, or returns an error with
 * the path of the offending value. Each decoder first has as_record turn a positional array into
 * an object, then reads the members through an ObjectReader, and finish gives back either the
 * record or the reader's error. decode_selection must find its tag first, because the tag decides
 * which members follow. Only the shape is checked here; empty lists, limits and key rules of a
 * selection are left to build_delete_plan.
 */
#include "core/delete/delete_requests.h"

#include <initializer_list>
#include <string_view>

#include "base/json/decode.h"

namespace qv::del {
namespace {

using json::ReadError;
using json::Value;

std::string elements(std::size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

// The object a record stands for: the object itself, or the array of its values, whose length
// must be one of `lengths` (the full record, or without trailing optional members).
std::expected<Value, ReadError> as_record(const Value& value, const std::string& path, std::string_view record,
                                          std::initializer_list<std::string_view> names,
                                          std::size_t min_length = SIZE_MAX) {
  // An object passes through without a look at its members; a missing one is noticed later by the
  // reader.
  if (value.is_object()) return value;
  if (!value.is_array()) return std::unexpected(ReadError{path, "expected " + std::string(record)});
  // Without min_length this equals the number of names, so the length must match exactly. With two
  // names and a minimum of 1, arrays of one or two values pass.
  const std::size_t least = std::min(min_length, names.size());
  if (value.size() < least || value.size() > names.size())
    return std::unexpected(ReadError{path, "invalid length " + std::to_string(value.size()) + ", expected " +
                                               std::string(record) + " with " + elements(names.size())});
  Value out = Value::object();
  std::size_t i = 0;
  for (auto name : names) {
    // A short array leaves the trailing names out of the object altogether, so the reader treats
    // them as absent members.
    if (i >= value.size()) break;
    out[std::string(name)] = value[i++];
  }
  return out;
}

template <class T>
std::expected<T, ReadError> finish(const json::ObjectReader& reader, T out) {
  // The chained reads return no result of their own to check; their failure surfaces here, so a
  // record must not be used before it has passed through this call.
  if (auto done = reader.finish(json::UnknownMembers::Ignore); !done) return std::unexpected(done.error());
  return out;
}

std::expected<ObjectVersionRef, ReadError> decode_version_ref(const Value& value, const std::string& path) {
  auto record = as_record(value, path, "struct ObjectVersionRef", {"key", "versionId"});
  if (!record) return std::unexpected(std::move(record.error()));
  ObjectVersionRef out;
  // Read into a plain string because the member is required here although the field is optional.
  // The field is then set even for an empty id, which check_versions refuses later.
  std::string version_id;
  json::ObjectReader r(*record, path);
  r.required("key", out.key).required("versionId", version_id);
  out.version_id = std::move(version_id);
  return finish(r, std::move(out));
}

std::expected<DeleteSelection, ReadError> decode_selection(const Value& value, const std::string& path) {
  const std::string tag_path = json::member_path(path, "mode");
  std::string mode;
  // In the object form the tag stays among the members. The reader never asks for it, and finish
  // ignores members that were not asked for.
  if (value.is_object()) {
    auto it = value.find("mode");
    if (it == value.end()) return std::unexpected(ReadError{tag_path, "is required"});
    if (!it->is_string()) return std::unexpected(ReadError{tag_path, "expected a string"});
    mode = it->get<std::string>();
  } else if (value.is_array() && !value.empty() && value[0].is_string()) {
    mode = value[0].get<std::string>();
  } else {
    return std::unexpected(ReadError{path, "expected internally tagged enum DeleteSelection"});
  }
  if (mode != "Current" && mode != "Versions")
    return std::unexpected(ReadError{tag_path, "unknown variant `" + mode + "`, expected `Current` or `Versions`"});

  // The array form carries the tag first.
  Value record = value;
  // ["Current", ["a"], ["b/"]] loses its tag and becomes {"keys": ["a"], "prefixes": ["b/"]}.
  // Lengths in errors leave the tag out too: ["Versions"] alone is reported as length 0.
  if (value.is_array()) {
    Value rest = Value::array();
    for (std::size_t i = 1; i < value.size(); ++i) rest.push_back(value[i]);
    auto named = mode == "Current"
                     ? as_record(rest, path, "struct variant DeleteSelection::Current", {"keys", "prefixes"})
                     : as_record(rest, path, "struct variant DeleteSelection::Versions", {"versions"});
    if (!named) return std::unexpected(std::move(named.error()));
    record = std::move(*named);
  }
  json::ObjectReader r(record, path);
  // The tag was checked above to be one of two names, so whatever passes this branch is Versions.
  if (mode == "Current") {
    CurrentSelection out;
    r.required("keys", out.keys, [](const Value& v, const std::string& p) {
       return json::decode_list<std::string>(v, p);
     }).required("prefixes", out.prefixes, [](const Value& v, const std::string& p) {
      return json::decode_list<std::string>(v, p);
    });
    auto done = finish(r, std::move(out));
    if (!done) return std::unexpected(std::move(done.error()));
    return DeleteSelection(std::move(*done));
  }
  VersionsSelection out;
  // Each element goes through decode_version_ref and so may itself be an object or a [key,
  // versionId] array, whichever form the outer record used.
  r.required("versions", out.versions, [](const Value& v, const std::string& p) {
    return json::decode_list<ObjectVersionRef>(v, p, decode_version_ref);
  });
  auto done = finish(r, std::move(out));
  if (!done) return std::unexpected(std::move(done.error()));
  return DeleteSelection(std::move(*done));
}

}  // namespace

std::expected<DeletePlanRequest, ReadError> decode_delete_plan_request(const Value& value) {
  auto record = as_record(value, "", "struct DeletePlanRequest", {"accountContextId", "bucket", "selection"});
  if (!record) return std::unexpected(std::move(record.error()));
  DeletePlanRequest out;
  json::ObjectReader r(*record);
  // decode_selection runs as the member's own decoder and receives its path, so an error deep in
  // the selection still names its place in the whole request.
  r.required("accountContextId", out.account_context_id)
      .required("bucket", out.bucket)
      .required("selection", out.selection, decode_selection);
  return finish(r, std::move(out));
}

std::expected<ListVersionsRequest, ReadError> decode_list_versions_request(const Value& value) {
  auto record = as_record(value, "", "struct ListVersionsRequest", {"accountContextId", "bucket", "key"});
  if (!record) return std::unexpected(std::move(record.error()));
  ListVersionsRequest out;
  json::ObjectReader r(*record);
  r.required("accountContextId", out.account_context_id).required("bucket", out.bucket).required("key", out.key);
  return finish(r, std::move(out));
}

std::expected<DeleteExecuteRequest, ReadError> decode_delete_execute_request(const Value& value) {
  // The minimum of 1 lets ["dpl-1"] stand for a request without a confirmation. Whether the plan
  // needs one is decided in DeletePlanStore::take, not here.
  auto record = as_record(value, "", "struct DeleteExecuteRequest", {"deletePlanId", "confirmation"}, 1);
  if (!record) return std::unexpected(std::move(record.error()));
  DeleteExecuteRequest out;
  json::ObjectReader r(*record);
  r.required("deletePlanId", out.delete_plan_id).optional("confirmation", out.confirmation);
  return finish(r, std::move(out));
}

std::expected<CancelDeleteRequest, ReadError> decode_cancel_delete_request(const Value& value) {
  auto record = as_record(value, "", "struct CancelDeleteRequest", {"deleteId"});
  if (!record) return std::unexpected(std::move(record.error()));
  CancelDeleteRequest out;
  json::ObjectReader r(*record);
  r.required("deleteId", out.delete_id);
  return finish(r, std::move(out));
}

}  // namespace qv::del
