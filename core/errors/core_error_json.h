// CoreError as JSON: the text form of events, replies and stored records, the value form of the
// IPC error reply, and the reader of both.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/stream_writer.h"
#include "base/json/value.h"
#include "core/errors/core_error.h"

namespace qv {

// Appends {"kind":...,<fields in declaration order>,"message":...} with no white space; an
// absent region or retryAfterMs is written as null. Never fails.
void serialize_core_error(const CoreError& error, std::string& out);
void serialize_core_error(const CoreError& error, json::StreamWriter& w);
// The error, or null when there is none.
void serialize_core_error(const std::optional<CoreError>& error, json::StreamWriter& w);
std::string core_error_to_text(const CoreError& error);

// The same members and values as a JSON value (whose members sort by name). Never fails.
json::Value core_error_to_value(CoreError&& error);

// Reads the object form (members in any order, "kind" anywhere, members of other kinds
// ignored) or the array form [kind, fields...]. `path` prefixes the failure's member path.
std::expected<CoreError, json::ReadError> deserialize_core_error(const json::Value& value,
                                                                 const std::string& path = {});

// Strict parse (a member given twice is refused) followed by deserialize_core_error.
std::expected<CoreError, json::ReadError> parse_core_error(std::string_view text, std::size_t max_bytes);

}  // namespace qv
