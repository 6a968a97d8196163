// Reads a JSON text token by token into the caller's own records, accepting exactly what
// `parse_strict` accepts: a leading byte order mark, white space around one value, strings of
// valid UTF-8 without raw control characters, escapes with paired surrogates, and containers at
// most `kMaxNestingDepth` deep. It only says whether the text was read; a caller that must name
// the fault asks `parse_strict` for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"

namespace qv::json {

// An integer as the text spells it, before any range is applied.
struct IntegerToken {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

class PullReader {
 public:
  explicit PullReader(std::string_view text);

  bool failed() const { return failed_; }
  // Marks the text as refused; every later read fails.
  bool fail() {
    failed_ = true;
    return false;
  }

  // The next value is an object: consumes its "{".
  bool begin_object();
  // The next member of the innermost open object: reads its name and the ":" after it. False
  // at the object's end (consumed) or on a fault.
  bool next_member(std::string& name);
  // Consumes `null` when it is the next value.
  bool take_null();
  bool read_string(std::string& out);
  // An integer without fraction or exponent whose magnitude fits 64 bits (as `parse_strict`
  // reads it as an integer); any other number or value is refused.
  bool read_integer(IntegerToken& out);
  // Any value, as `parse_strict` would give it, with repeated members keeping their last value.
  bool read_value(Value& out);
  // After the one value: only white space is left.
  bool finish();

 private:
  void skip_space();
  bool expect(char c);
  bool scan_string_body(std::string* out);
  std::size_t depth() const { return open_.size(); }

  std::string_view text_;
  std::size_t at_ = 0;
  bool failed_ = false;
  // For each open object: whether a member was read yet.
  std::vector<bool> open_;
};

}  // namespace qv::json
