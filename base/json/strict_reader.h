// Parses JSON text into a `Value`, refusing what nlohmann's own parser lets through silently.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "base/json/value.h"

namespace qv::json {

enum class DuplicateMembers {
  Refuse,    // a member name given twice in one object fails the parse, naming the member
  KeepLast,  // plain JSON behaviour: the later member replaces the earlier
};

struct ParseOptions {
  std::size_t max_bytes;  // longer texts are refused before parsing
  DuplicateMembers duplicates = DuplicateMembers::Refuse;
};

// One JSON value with nothing but white space around it. Never throws.
std::expected<Value, ReadError> parse_strict(std::string_view text, const ParseOptions& options);

}  // namespace qv::json
