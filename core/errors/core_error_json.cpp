/*
 * Writes a CoreError as JSON text or as a JSON value, and reads it back from an object or an
 * array. Both directions walk the fields with for_each_field, so that one order fixes the order in
 * the text and the positions in the array form. Writing visits the active alternative of the
 * variant. Reading finds the kind first, read_kind turns it into a compile-time alternative, and
 * the object or array reader fills that alternative field by field. The first failure is returned
 * with the path of its member, and a partly filled error is never handed out.
 */
#include "core/errors/core_error_json.h"

#include <limits>

#include "base/json/strict_reader.h"
#include "base/json/writer.h"
#include "core/errors/core_error_fields.h"

namespace qv {
namespace {

using core_error_detail::field_count;
using core_error_detail::for_each_field;
using json::ReadError;
using json::Value;

template <class V>
void write_field_value(json::StreamWriter& w, const V& value) {
  if constexpr (std::is_same_v<V, PathRejectedReason>) {
    w.enumeration(value, path_rejected_reason_name);
  } else if constexpr (std::is_same_v<V, UpdateUnavailableReason>) {
    w.enumeration(value, update_unavailable_reason_name);
  } else {
    // A field of any other type stops the build here, so a new field type needs its own branch in
    // this function, in field_value and in read_field_value.
    static_assert(std::is_same_v<V, std::string> || std::is_same_v<V, std::optional<std::string>> ||
                  std::is_same_v<V, std::optional<std::uint64_t>>);
    w.value(value);
  }
}

// Moves strings out of the field, so the caller must be done with it. An empty optional becomes a
// JSON null rather than a missing member, which matches what the text form writes.
template <class V>
Value field_value(V&& value) {
  using T = std::decay_t<V>;
  if constexpr (std::is_same_v<T, std::string>)
    return Value(std::move(value));
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return value ? Value(std::move(*value)) : Value(nullptr);
  else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>)
    return value ? Value(*value) : Value(nullptr);
  else if constexpr (std::is_same_v<T, PathRejectedReason>)
    return Value(path_rejected_reason_name(value));
  else
    return Value(update_unavailable_reason_name(value));
}

// --- reading ---

std::unexpected<ReadError> refuse(std::string path, std::string message) {
  return std::unexpected(ReadError{std::move(path), std::move(message)});
}

// A reason has two accepted spellings: a plain string, or an object whose single member has a null
// value and whose key is the name. "X" and {"X":null} therefore read alike, while {"X":1} or an
// object with two members leaves `reason` empty and is refused.
template <class E, class FromName>
std::expected<E, ReadError> read_reason(const Value& v, const std::string& path, FromName from_name) {
  std::optional<E> reason;
  if (v.is_string()) {
    reason = from_name(v.get_ref<const std::string&>());
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    reason = from_name(v.begin().key());
  }
  if (!reason) return refuse(path, "unrecognised reason");
  return *reason;
}

// Writes to `out` only once the value has been accepted. `path` is used for the failure report
// alone.
template <class V>
std::expected<void, ReadError> read_field_value(const Value& v, const std::string& path, V& out) {
  if constexpr (std::is_same_v<V, std::string>) {
    if (!v.is_string()) return refuse(path, "expected a string");
    out = v.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
    if (v.is_null())
      out.reset();
    else if (v.is_string())
      out = v.get_ref<const std::string&>();
    else
      return refuse(path, "expected a string or null");
  } else if constexpr (std::is_same_v<V, std::optional<std::uint64_t>>) {
    // The value may hold a non-negative integer as unsigned or as signed, so both are tried. A
    // signed 5 is taken as 5, while -1 and 1.5 fall to the range message and "5" in quotes to the
    // type message.
    if (v.is_null())
      out.reset();
    else if (v.is_number_unsigned())
      out = v.get<std::uint64_t>();
    else if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
      out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    else if (v.is_number())
      return refuse(path, "expected an integer from 0 to 18446744073709551615");
    else
      return refuse(path, "expected an integer or null");
  } else if constexpr (std::is_same_v<V, PathRejectedReason>) {
    auto r = read_reason<PathRejectedReason>(v, path, path_rejected_reason_from_name);
    if (!r) return std::unexpected(std::move(r.error()));
    out = *r;
  } else {
    auto r = read_reason<UpdateUnavailableReason>(v, path, update_unavailable_reason_from_name);
    if (!r) return std::unexpected(std::move(r.error()));
    out = *r;
  }
  return {};
}

// The field's type alone decides this. It applies to the object form, where a missing optional
// reads like null; the array form needs an element for each field.
template <class V>
constexpr bool may_be_absent() {
  return std::is_same_v<V, std::optional<std::string>> || std::is_same_v<V, std::optional<std::uint64_t>>;
}

// Fields by member name; other members are ignored.
template <class S>
std::expected<CoreError, ReadError> read_object_fields(const Value& object, const std::string& path,
                                                       std::string_view kind) {
  S fields{};
  std::optional<ReadError> error;
  for_each_field(fields, [&](std::string_view, std::string_view name, auto& out) {
    // Later fields are still visited after a failure but return at once, so the first failure in
    // declaration order is the one reported.
    if (error) return;
    const std::string member = json::member_path(path, name);
    auto it = object.find(name);
    if (it == object.end()) {
      // `out` is a reference, so its type is decayed before the test. An absent optional keeps the
      // empty state that `fields` started with.
      if constexpr (!may_be_absent<std::decay_t<decltype(out)>>())
        error = ReadError{member, "is missing from " + std::string(kind)};
      return;
    }
    if (auto r = read_field_value(*it, member, out); !r) error = std::move(r.error());
  });
  if (error) return std::unexpected(std::move(*error));
  return CoreError(std::move(fields));
}

// Fields in declaration order from array elements 1...
template <class S>
std::expected<CoreError, ReadError> read_array_fields(const Value& array, const std::string& path,
                                                      std::string_view kind) {
  constexpr std::size_t count = field_count<S>();
  // The caller has refused an empty array, so the subtraction cannot wrap. For a kind with two
  // fields, an array of two elements gives 2 - 1 = 1 and is refused with "takes 2 fields after its
  // kind, got 1".
  if (array.size() - 1 < count) {
    return refuse(path, std::string(kind) + " takes " + std::to_string(count) + " fields after its kind, got " +
                            std::to_string(array.size() - 1));
  }
  if (array.size() - 1 > count) return refuse(path, "too many elements for " + std::string(kind));
  S fields{};
  std::optional<ReadError> error;
  // Element 0 is the kind. The two size checks keep the index in range: with two fields the array
  // has three elements and the walk reads 1 and 2.
  std::size_t index = 1;
  for_each_field(fields, [&](std::string_view, std::string_view, auto& out) {
    if (!error) {
      if (auto r = read_field_value(array[index], json::index_path(path, index), out); !r) error = std::move(r.error());
    }
    ++index;
  });
  if (error) return std::unexpected(std::move(*error));
  return CoreError(std::move(fields));
}

template <std::size_t I = 0>
std::expected<CoreError, ReadError> read_kind(CoreErrorKind kind, const Value& value, const std::string& path) {
  if constexpr (I < kCoreErrorKindCount) {
    if (static_cast<std::size_t>(kind) != I) return read_kind<I + 1>(kind, value, path);
    using S = std::variant_alternative_t<I, CoreError::Fields>;
    const std::string_view name = core_error_kind_name(kind);
    // deserialize_core_error lets only objects and arrays through, so a value that is not an
    // object is an array here.
    return value.is_object() ? read_object_fields<S>(value, path, name) : read_array_fields<S>(value, path, name);
  } else {
    return refuse(path, "unrecognised kind");
  }
}

}  // namespace

void serialize_core_error(const CoreError& error, json::StreamWriter& w) {
  w.begin_object().key("kind").enumeration(error.kind(), core_error_kind_name);
  std::visit(
      [&](const auto& fields) {
        for_each_field(fields, [&](std::string_view, std::string_view name, const auto& value) {
          // The key is written even when the value is null, so a kind has the same members in each
          // message.
          w.key(name);
          write_field_value(w, value);
        });
      },
      error.fields());
  w.end_object();
}

void serialize_core_error(const std::optional<CoreError>& error, json::StreamWriter& w) {
  if (error)
    serialize_core_error(*error, w);
  else
    w.null();
}

void serialize_core_error(const CoreError& error, std::string& out) {
  json::StreamWriter w(out);
  serialize_core_error(error, w);
}

std::string core_error_to_text(const CoreError& error) {
  std::string out;
  serialize_core_error(error, out);
  return out;
}

json::Value core_error_to_value(CoreError&& error) {
  Value out = Value::object();
  // The name is taken before the fields are moved out, so it does not depend on a moved-from
  // error.
  out["kind"] = core_error_kind_name(error.kind());
  CoreError::Fields fields = std::move(error).fields();
  std::visit(
      [&](auto& f) {
        // `fields` is a local, non-const copy of the variant, which lets field_value move the
        // strings on instead of copying them.
        for_each_field(f, [&](std::string_view, std::string_view name, auto& value) {
          out[std::string(name)] = field_value(std::move(value));
        });
      },
      fields);
  return out;
}

std::expected<CoreError, ReadError> deserialize_core_error(const Value& value, const std::string& path) {
  const Value* kind_value = nullptr;
  std::string kind_path;
  if (value.is_object()) {
    auto it = value.find("kind");
    if (it == value.end()) return refuse(path, "missing its kind");
    // Points into `value` without copying; `value` outlives the pointer because the caller holds
    // it for the whole call.
    kind_value = &*it;
    kind_path = json::member_path(path, "kind");
  } else if (value.is_array()) {
    if (value.empty()) return refuse(path, "missing its kind");
    kind_value = &value[0];
    kind_path = json::index_path(path, 0);
  } else {
    return refuse(path, "expected an error object or array");
  }
  // A kind that is present but wrong is reported at its own path, a missing one at the path of the
  // whole error.
  if (!kind_value->is_string()) return refuse(kind_path, "expected a string");
  const std::string& name = kind_value->get_ref<const std::string&>();
  std::optional<CoreErrorKind> kind = core_error_kind_from_name(name);
  if (!kind) return refuse(kind_path, "unrecognised kind \"" + name + "\"");
  return read_kind(*kind, value, path);
}

// Parse failures are passed on unchanged. The parsed value dies on return, which is fine because
// the fields hold their own copies of the strings.
std::expected<CoreError, ReadError> parse_core_error(std::string_view text, std::size_t max_bytes) {
  auto value = json::parse_strict(text, {.max_bytes = max_bytes});
  if (!value) return std::unexpected(std::move(value.error()));
  return deserialize_core_error(*value);
}

}  // namespace qv
