// Writing JSON text member by member straight into a string: the commas, quotation and number
// forms are in one place, so every reply, event and stored file is written alike.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json/writer.h"

namespace qv::json {

// Appends to `out` (which may already hold text); the caller opens and closes every object and
// array it begins. Strings are escaped as `append_json_string` escapes them, integers are
// written in full, absent values as null.
class StreamWriter {
 public:
  explicit StreamWriter(std::string& out) : out_(out) {}

  StreamWriter& begin_object() { return open('{'); }
  StreamWriter& end_object() { return close('}'); }
  StreamWriter& begin_array() { return open('['); }
  StreamWriter& end_array() { return close(']'); }

  // The member's name; its value is what is written next.
  StreamWriter& key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_ += ':';
    return *this;
  }

  StreamWriter& string(std::string_view text) {
    separate();
    append_json_string(out_, text);
    return written();
  }

  template <std::integral T>
  requires(!std::same_as<T, bool>) StreamWriter& number(T value) {
    separate();
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, static_cast<std::size_t>(end - digits));
    return written();
  }
  // As the dump writes a double: the shortest form that reads back the same, null for NaN
  // and the infinities.
  StreamWriter& number(double value);

  StreamWriter& boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return written();
  }

  StreamWriter& null() {
    separate();
    out_ += "null";
    return written();
  }

  // An enumeration by the name `name_of` gives it.
  template <class E, class NameOf>
  requires std::is_enum_v<E> StreamWriter& enumeration(E value, NameOf name_of) { return string(name_of(value)); }
  template <class E, class NameOf>
  requires std::is_enum_v<E> StreamWriter& enumeration(const std::optional<E>& value, NameOf name_of) {
    return value ? string(name_of(*value)) : null();
  }

  // `key`, then the texts as an array of strings.
  StreamWriter& string_array(std::string_view name, std::span<const std::string> items) {
    key(name).begin_array();
    for (const std::string& item : items) string(item);
    return end_array();
  }

  // Text that is already one JSON value, such as a kept member's dump.
  StreamWriter& raw(std::string_view json) {
    separate();
    out_ += json;
    return written();
  }

  // A value by its type: text, bool, integer, double, null, or an optional of one (null when
  // absent).
  template <class T>
  StreamWriter& value(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return string(v);
    } else if constexpr (std::same_as<T, bool>) {
      return boolean(v);
    } else if constexpr (std::same_as<T, std::nullptr_t>) {
      return null();
    } else if constexpr (std::floating_point<T>) {
      return number(static_cast<double>(v));
    } else if constexpr (requires {
                           v.has_value();
                           *v;
                         }) {
      return v ? value(*v) : null();
    } else {
      return number(v);
    }
  }

  // `key`, then `value`.
  template <class T>
  StreamWriter& member(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

 private:
  StreamWriter& open(char bracket) {
    separate();
    out_ += bracket;
    return *this;
  }
  StreamWriter& close(char bracket) {
    out_ += bracket;
    return written();
  }
  // A comma before anything that follows a value in the same object or array.
  void separate() {
    if (comma_) out_ += ',';
    comma_ = false;
  }
  StreamWriter& written() {
    comma_ = true;
    return *this;
  }

  std::string& out_;
  bool comma_ = false;
};

}  // namespace qv::json
