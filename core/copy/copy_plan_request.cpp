/*
 * Decodes the JSON argument of a copy plan into a CopyPlanRequest, or into a ReadError that
 * carries the path of the bad value. Each record takes the same route: copy_plan_record checks its
 * shape and brings the array form to named members, an ObjectReader fills a local struct, and
 * copy_plan_finish returns that struct or the reader's error. The outer record passes its source
 * and destination to decoders that repeat this route one level down.
 */
#include "core/copy/copy_plan_request.h"

#include <initializer_list>
#include <string_view>

#include "base/json/decode.h"

namespace qv::copy {
namespace {

using json::ReadError;
using json::Value;

// The array form must hold exactly the record's members.
std::expected<Value, ReadError> copy_plan_record(const Value& value, const std::string& path, std::string_view record,
                                                 std::initializer_list<std::string_view> names) {
  // Checked before the conversion so that the message can name both lengths: a two-element array
  // for the request gives "invalid length 2, expected struct CopyPlanRequest with 3 elements".
  if (value.is_array() && value.size() != names.size())
    return std::unexpected(ReadError{path, "invalid length " + std::to_string(value.size()) + ", expected " +
                                               std::string(record) + " with " + std::to_string(names.size()) +
                                               " elements"});
  if (!value.is_object() && !value.is_array())
    return std::unexpected(ReadError{path, "expected " + std::string(record)});
  return json::array_as_record(value, names);
}

std::expected<std::vector<std::string>, ReadError> copy_plan_texts(const Value& value, const std::string& path) {
  return json::decode_list<std::string>(
      value, path, [](const Value& v, const std::string& p) { return json::decode<std::string>(v, p); });
}

// The match is by exact case: "copy" is an unknown variant, while a number or null gets the
// message at the end.
std::expected<CopyOperation, ReadError> copy_plan_operation(const Value& value, const std::string& path) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (name == "Copy") return CopyOperation::Copy;
    if (name == "Move") return CopyOperation::Move;
    return std::unexpected(ReadError{path, "unknown variant `" + name + "`, expected `Copy` or `Move`"});
  }
  return std::unexpected(ReadError{path, "expected one of \"Copy\", \"Move\""});
}

// The chained required calls are not checked one by one, so a missing or mistyped member surfaces
// here. Until then the struct may be partly filled, and on an error it is dropped.
template <class T>
std::expected<T, ReadError> copy_plan_finish(const json::ObjectReader& reader, T out) {
  if (auto done = reader.finish(json::UnknownMembers::Ignore); !done) return std::unexpected(done.error());
  return out;
}

std::expected<CopySourceSelection, ReadError> decode_copy_source(const Value& value, const std::string& path) {
  // The list gives the wire names and also the array positions: a third element is read as
  // basePrefix. Swapping two names would misplace array values without any length error.
  auto record = copy_plan_record(value, path, "struct CopySourceSelection",
                                 {"accountContextId", "bucket", "basePrefix", "keys", "prefixes"});
  if (!record) return std::unexpected(std::move(record.error()));
  CopySourceSelection out;
  json::ObjectReader r(*record, path);
  r.required("accountContextId", out.account_context_id)
      .required("bucket", out.bucket)
      .required("basePrefix", out.base_prefix)
      .required("keys", out.keys, copy_plan_texts)
      .required("prefixes", out.prefixes, copy_plan_texts);
  return copy_plan_finish(r, std::move(out));
}

std::expected<CopyDestination, ReadError> decode_copy_destination(const Value& value, const std::string& path) {
  auto record = copy_plan_record(value, path, "struct CopyDestination", {"accountContextId", "bucket", "keyPrefix"});
  if (!record) return std::unexpected(std::move(record.error()));
  CopyDestination out;
  json::ObjectReader r(*record, path);
  r.required("accountContextId", out.account_context_id)
      .required("bucket", out.bucket)
      .required("keyPrefix", out.key_prefix);
  return copy_plan_finish(r, std::move(out));
}

}  // namespace

// Each record chooses its form on its own: an object may hold destination as ["a", "b", "dir/"],
// which gives the key prefix "dir/".
std::expected<CopyPlanRequest, ReadError> decode_copy_plan_request(const Value& value) {
  auto record = copy_plan_record(value, "", "struct CopyPlanRequest", {"operation", "source", "destination"});
  if (!record) return std::unexpected(std::move(record.error()));
  CopyPlanRequest out;
  json::ObjectReader r(*record);
  r.required("operation", out.operation, copy_plan_operation)
      .required("source", out.source, decode_copy_source)
      .required("destination", out.destination, decode_copy_destination);
  return copy_plan_finish(r, std::move(out));
}

}  // namespace qv::copy
