// Typed reading of parsed JSON values: every failure names the member by its path.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/value.h"

namespace qv::json {

// Reads one value as T. Integer types accept JSON integers only (no fractions, no 1.0) within
// the range of T; float and double accept any JSON number (float may become infinite, callers
// check); Value accepts anything. Implemented for bool, std::string, the fixed-width integers,
// float, double and Value.
template <class T>
std::expected<T, ReadError> decode(const Value& value, const std::string& path);

template <>
std::expected<bool, ReadError> decode<bool>(const Value&, const std::string&);
template <>
std::expected<std::string, ReadError> decode<std::string>(const Value&, const std::string&);
template <>
std::expected<std::int8_t, ReadError> decode<std::int8_t>(const Value&, const std::string&);
template <>
std::expected<std::int16_t, ReadError> decode<std::int16_t>(const Value&, const std::string&);
template <>
std::expected<std::int32_t, ReadError> decode<std::int32_t>(const Value&, const std::string&);
template <>
std::expected<std::int64_t, ReadError> decode<std::int64_t>(const Value&, const std::string&);
template <>
std::expected<std::uint8_t, ReadError> decode<std::uint8_t>(const Value&, const std::string&);
template <>
std::expected<std::uint16_t, ReadError> decode<std::uint16_t>(const Value&, const std::string&);
template <>
std::expected<std::uint32_t, ReadError> decode<std::uint32_t>(const Value&, const std::string&);
template <>
std::expected<std::uint64_t, ReadError> decode<std::uint64_t>(const Value&, const std::string&);
template <>
std::expected<float, ReadError> decode<float>(const Value&, const std::string&);
template <>
std::expected<double, ReadError> decode<double>(const Value&, const std::string&);
template <>
std::expected<Value, ReadError> decode<Value>(const Value&, const std::string&);

enum class UnknownMembers { Ignore, Refuse };

// The array form of a record (its member values in declaration order) as the object it stands
// for; any other value is returned as it is. Extra elements are ignored like unknown members.
Value array_as_record(const Value& value, std::initializer_list<std::string_view> names);

// Decodes a record from an object. The first failure sticks: later reads do nothing, and
// `finish` reports it. A custom decoder is any callable (const Value&, const std::string& path)
// -> std::expected<T, ReadError>.
//
//   ObjectReader r(value, "endpoint");
//   r.required("url", out.url).optional("forcePathStyle", out.force_path_style);
//   if (auto done = r.finish(UnknownMembers::Refuse); !done) return std::unexpected(done.error());
class ObjectReader {
 public:
  explicit ObjectReader(const Value& value, std::string path = {});

  template <class T>
  ObjectReader& required(std::string_view name, T& out) {
    return required(name, out, [](const Value& v, const std::string& p) { return decode<T>(v, p); });
  }
  template <class T, class Decoder>
  ObjectReader& required(std::string_view name, T& out, Decoder&& decoder) {
    const Value* v = member(name);
    if (!ok()) return *this;
    if (v == nullptr) {
      fail(ReadError{member_path(path_, name), "is required"});
      return *this;
    }
    assign(out, decoder(*v, member_path(path_, name)));
    return *this;
  }

  // Absent and null both leave `out` empty.
  template <class T>
  ObjectReader& optional(std::string_view name, std::optional<T>& out) {
    return optional(name, out, [](const Value& v, const std::string& p) { return decode<T>(v, p); });
  }
  template <class T, class Decoder>
  ObjectReader& optional(std::string_view name, std::optional<T>& out, Decoder&& decoder) {
    const Value* v = member(name);
    out.reset();
    if (!ok() || v == nullptr || v->is_null()) return *this;
    T decoded{};
    if (assign(decoded, decoder(*v, member_path(path_, name)))) out = std::move(decoded);
    return *this;
  }

  // The raw member (nullptr when absent or after a failure); counts as a known member.
  const Value* member(std::string_view name);
  std::string path_of(std::string_view name) const { return member_path(path_, name); }
  const std::string& path() const { return path_; }

  // Records a failure of the caller's own checks; the first one wins.
  void fail(ReadError error);
  bool ok() const { return !error_.has_value(); }

  // With Refuse, a member that no read asked for is a failure.
  std::expected<void, ReadError> finish(UnknownMembers unknown = UnknownMembers::Ignore) const;

 private:
  template <class T>
  bool assign(T& out, std::expected<T, ReadError>&& result) {
    if (!result) {
      fail(std::move(result.error()));
      return false;
    }
    out = std::move(*result);
    return true;
  }

  const Value* object_ = nullptr;
  std::string path_;
  std::set<std::string, std::less<>> known_;
  std::optional<ReadError> error_;
};

// Decodes every element of a JSON array; element paths are "path[index]".
template <class T, class Decoder>
std::expected<std::vector<T>, ReadError> decode_list(const Value& value, const std::string& path, Decoder&& decoder) {
  if (!value.is_array()) return std::unexpected(ReadError{path, "expected an array"});
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    std::expected<T, ReadError> element = decoder(value[i], index_path(path, i));
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return out;
}

template <class T>
std::expected<std::vector<T>, ReadError> decode_list(const Value& value, const std::string& path) {
  return decode_list<T>(value, path, [](const Value& v, const std::string& p) { return decode<T>(v, p); });
}

}  // namespace qv::json
