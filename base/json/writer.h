// Writing JSON text: strings escaped the one way every store and event uses, absent values as
// null, and dumps that never throw.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace qv::json {

// Appends `text` as a JSON string: quotation mark and reverse solidus escaped, \b \t \n \f \r
// by their short escapes, other controls below U+0020 as \u00xx (lower-case hex), everything
// else (including "/", U+007F and non-ASCII) unchanged; an invalid UTF-8 sequence becomes
// U+FFFD exactly as `dump` replaces it, so the text and value forms of a record agree.
void append_json_string(std::string& out, std::string_view text);
// How many bytes `append_json_string` appends for `text`: a buffer reserved for them first never
// reallocates, which matters where the text is a secret.
std::size_t json_string_size(std::string_view text);

// `append_json_string` of the value, or null when there is none.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& value);

// An absent value becomes null, never a missing member.
template <class J = Value, class T>
J nullable(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

// Serialises without throwing: non-ASCII is kept as UTF-8 and an invalid UTF-8 sequence is
// replaced by U+FFFD. `indent` < 0 writes the compact form, otherwise one member per line.
std::string dump(const Value& value, int indent = -1);
std::string dump(const OrderedValue& value, int indent = -1);

}  // namespace qv::json
