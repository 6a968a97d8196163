/*
 * Turns parsed JSON values into typed C++ values, or into an error that carries the member's path.
 * The `decode` specialisations test the JSON type before they read, so a string is never taken for
 * a number. `ObjectReader` gathers the names asked for in `known_` and the first failure in
 * `error_`; `finish` judges both, so it comes after the reads. The reader keeps only a pointer to
 * the value it was given, which must outlive it.
 */
#include "base/json/decode.h"

#include <limits>

namespace qv::json {

std::string ReadError::describe() const { return path.empty() ? message : path + ": " + message; }

// An empty parent adds no dot: "" and "url" give "url", "endpoint" and "url" give "endpoint.url".
std::string member_path(std::string_view parent, std::string_view name) {
  std::string out(parent);
  if (!out.empty()) out += '.';
  out += name;
  return out;
}

std::string index_path(std::string_view parent, std::size_t index) {
  std::string out(parent);
  out += '[';
  out += std::to_string(index);
  out += ']';
  return out;
}

// Strips `name` from the front of the error's path, but only at a member boundary. With the name
// "a", "a.b[2]" becomes "b[2]", "a[0]" becomes "[0]" and "a" becomes empty, while "ab" gives
// nullopt.
std::optional<ReadError> inside_member(const ReadError& error, std::string_view name) {
  std::string_view path = error.path;
  if (!path.starts_with(name)) return std::nullopt;
  path.remove_prefix(name.size());
  if (path.starts_with('.'))
    path.remove_prefix(1);
  else if (!path.empty() && !path.starts_with('['))
    return std::nullopt;
  return ReadError{std::string(path), error.message};
}

namespace {

std::unexpected<ReadError> refuse(const std::string& path, std::string message) {
  return std::unexpected(ReadError{path, std::move(message)});
}

// `to_string` promotes the 8-bit types to int, so they print as digits: -128 to 127 for int8_t.
template <class T>
std::string range_text() {
  return "expected an integer from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
         std::to_string(std::numeric_limits<T>::max());
}

template <class T>
std::expected<T, ReadError> decode_integer(const Value& value, const std::string& path) {
  // This test must come first: `is_number_integer` is true for unsigned values too, and one above
  // the int64 maximum would turn negative if read as signed.
  if (value.is_number_unsigned()) {
    auto v = value.get<Value::number_unsigned_t>();
    if (v > static_cast<std::make_unsigned_t<T>>(std::numeric_limits<T>::max())) return refuse(path, range_text<T>());
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<Value::number_integer_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested before the cast: -1 as uint64_t is 18446744073709551615, which would
      // pass the range check for that type.
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return refuse(path, range_text<T>());
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return refuse(path, range_text<T>());
    }
    return static_cast<T>(v);
  }
  // Fractions, exponents and integers too large for 64 bits all arrive as floats.
  if (value.is_number_float()) return refuse(path, range_text<T>());
  return refuse(path, "expected an integer");
}

template <class T>
std::expected<T, ReadError> decode_number(const Value& value, const std::string& path) {
  // Integers beyond 2^53 may be rounded when T is double.
  if (value.is_number_unsigned()) return static_cast<T>(value.get<Value::number_unsigned_t>());
  if (value.is_number_integer()) return static_cast<T>(value.get<Value::number_integer_t>());
  if (value.is_number_float()) return static_cast<T>(value.get<Value::number_float_t>());
  return refuse(path, "expected a number");
}

}  // namespace

template <>
std::expected<bool, ReadError> decode<bool>(const Value& value, const std::string& path) {
  if (!value.is_boolean()) return refuse(path, "expected a boolean");
  return value.get<bool>();
}

template <>
std::expected<std::string, ReadError> decode<std::string>(const Value& value, const std::string& path) {
  if (!value.is_string()) return refuse(path, "expected a string");
  return value.get_ref<const std::string&>();
}

template <>
std::expected<Value, ReadError> decode<Value>(const Value& value, const std::string&) {
  return value;
}

#define QV_JSON_DECODE_INTEGER(T)                                                      \
  template <>                                                                          \
  std::expected<T, ReadError> decode<T>(const Value& value, const std::string& path) { \
    return decode_integer<T>(value, path);                                             \
  }
QV_JSON_DECODE_INTEGER(std::int8_t)
QV_JSON_DECODE_INTEGER(std::int16_t)
QV_JSON_DECODE_INTEGER(std::int32_t)
QV_JSON_DECODE_INTEGER(std::int64_t)
QV_JSON_DECODE_INTEGER(std::uint8_t)
QV_JSON_DECODE_INTEGER(std::uint16_t)
QV_JSON_DECODE_INTEGER(std::uint32_t)
QV_JSON_DECODE_INTEGER(std::uint64_t)
#undef QV_JSON_DECODE_INTEGER

template <>
std::expected<double, ReadError> decode<double>(const Value& value, const std::string& path) {
  return decode_number<double>(value, path);
}

template <>
std::expected<float, ReadError> decode<float>(const Value& value, const std::string& path) {
  // Through double: a value beyond float's range becomes infinite, as IEEE conversion gives.
  auto wide = decode_number<double>(value, path);
  if (!wide) return std::unexpected(std::move(wide.error()));
  return static_cast<float>(*wide);
}

// A non-object leaves `object_` null and sets `error_`, so `ok()` must hold before `object_` is
// used.
ObjectReader::ObjectReader(const Value& value, std::string path) : path_(std::move(path)) {
  if (value.is_object())
    object_ = &value;
  else
    error_ = ReadError{path_, "expected an object"};
}

const Value* ObjectReader::member(std::string_view name) {
  // Names asked for after a failure are not noted; `finish` returns the error before it looks at
  // `known_`.
  if (!ok()) return nullptr;
  known_.emplace(name);
  auto it = object_->find(name);
  return it == object_->end() ? nullptr : &*it;
}

void ObjectReader::fail(ReadError error) {
  if (!error_) error_ = std::move(error);
}

std::expected<void, ReadError> ObjectReader::finish(UnknownMembers unknown) const {
  if (error_) return std::unexpected(*error_);
  if (unknown == UnknownMembers::Refuse) {
    for (const auto& [name, _] : object_->items()) {
      if (!known_.contains(name)) return std::unexpected(ReadError{member_path(path_, name), "is not a known member"});
    }
  }
  return {};
}

// Pairs names with elements in order: ["u", true] with the names url and forcePathStyle gives
// {"url": "u", "forcePathStyle": true}. A shorter array leaves the later names absent, so
// `required` reports them.
Value array_as_record(const Value& value, std::initializer_list<std::string_view> names) {
  if (!value.is_array()) return value;
  Value out = Value::object();
  std::size_t i = 0;
  for (auto name : names) {
    if (i >= value.size()) break;
    out[std::string(name)] = value[i++];
  }
  return out;
}

}  // namespace qv::json
