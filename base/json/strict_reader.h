// Parses JSON text into a `Value`, refusing what nlohmann's own parser lets through silently.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace qv::json {

enum class DuplicateMembers {
  Refuse,    // a member name given twice in one object fails the parse, naming the member
  KeepLast,  // plain JSON behaviour: the later member replaces the earlier
  Note,      // as KeepLast, and the first member given twice is named in the result
};

// Containers nested deeper than this are refused, so no later step recurses without bound.
inline constexpr std::size_t kMaxNestingDepth = 512;

enum class HugeNumbers {
  Refuse,         // a number beyond the range of a double fails the parse
  AsEmptyObject,  // it reads as {}, which no number member accepts, so a reader that drops a
                  // member of the wrong type drops just that one
};

struct ParseOptions {
  std::size_t max_bytes;  // longer texts are refused before parsing
  DuplicateMembers duplicates = DuplicateMembers::Refuse;
  HugeNumbers huge_numbers = HugeNumbers::Refuse;
};

// One JSON value with nothing but white space around it, nested at most `kMaxNestingDepth`
// containers deep. Never throws.
std::expected<Value, ReadError> parse_strict(std::string_view text, const ParseOptions& options);

// A member name given more than once in the object at `parent` (a path as `ReadError` names it).
struct RepeatedMember {
  std::string parent;
  std::string name;
  bool operator==(const RepeatedMember&) const = default;
};

// A value read with `DuplicateMembers::Note`: where a member was first given twice, and every
// repetition in document order.
struct NotedRead {
  Value value;
  std::optional<ReadError> repeated;
  std::vector<RepeatedMember> repeated_members;
};

// For callers that must answer a repeated member themselves (an IPC call is answered, not
// dropped); every other refusal is as `parse_strict`'s.
std::expected<NotedRead, ReadError> parse_noting_repeats(std::string_view text, std::size_t max_bytes,
                                                         HugeNumbers huge_numbers = HugeNumbers::Refuse);

}  // namespace qv::json
