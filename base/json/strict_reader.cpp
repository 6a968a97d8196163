#include "base/json/strict_reader.h"

#include <locale.h>
#include <stdlib.h>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::json {
namespace {

// Builds the DOM from nlohmann's SAX events so that a repeated member can be seen (and refused)
// before the DOM would quietly overwrite it. Containers are tracked on an explicit stack, so deep
// nesting costs heap, not call stack.
class StrictDomBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit StrictDomBuilder(DuplicateMembers duplicates) : duplicates_(duplicates) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Value(v)); }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t& v) { return put(Value::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& top = stack_.back();
    const bool repeated = duplicates_ != DuplicateMembers::KeepLast && top.value->contains(name);
    top.key = std::move(name);
    if (!repeated) return true;
    if (duplicates_ == DuplicateMembers::Refuse) {
      error_ = ReadError{current_path(), "member appears more than once"};
      return false;
    }
    if (!repeated_) repeated_ = ReadError{current_path(), "member appears more than once"};
    // Where it was repeated, for callers that allow some names to repeat and not others.
    std::string name_again = top.key;
    top.key.clear();
    repeated_members_.push_back(RepeatedMember{current_path(), std::move(name_again)});
    top.key = repeated_members_.back().name;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    huge_number_ = ex.id == kNumberOverflow;
    std::string what = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix; the rest says what was wrong.
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos)
      what.erase(0, close + 2);
    error_ = ReadError{current_path(), "malformed JSON at byte " + std::to_string(position) + ": " + what};
    return false;
  }

  bool stopped_at_huge_number() const { return huge_number_; }
  std::optional<ReadError> repeated() && { return std::move(repeated_); }
  std::vector<RepeatedMember> repeated_members() && { return std::move(repeated_members_); }

  std::expected<Value, ReadError> finish(bool parsed) & {
    if (error_) return std::unexpected(std::move(*error_));
    if (!parsed || !stack_.empty()) return std::unexpected(ReadError{"", "malformed JSON"});
    return std::move(root_);
  }

 private:
  struct Frame {
    Value* value;
    std::string key;  // the member being read, in an object
  };

  // The path of the value being read, built only when a failure needs it: each open container
  // sits in its parent as the last array element or under the parent's current key.
  std::string current_path() const {
    std::string path;
    for (std::size_t i = 0; i < stack_.size(); ++i) {
      const Frame& frame = stack_[i];
      const bool innermost = i + 1 == stack_.size();
      if (frame.value->is_array()) {
        const std::size_t size = frame.value->size();
        path += '[';
        path += std::to_string(innermost ? size : size - 1);
        path += ']';
      } else if (!frame.key.empty()) {
        if (!path.empty()) path += '.';
        path += frame.key;
      }
    }
    return path;
  }

  // Places a value where the parser stands and returns it, so containers can be opened in place.
  Value* place(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back().value;
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    Value& slot = top[stack_.back().key];
    slot = std::move(v);
    return &slot;
  }

  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Value&& container) {
    if (stack_.size() >= kMaxNestingDepth) {
      error_ = ReadError{current_path(), "nested more than " + std::to_string(kMaxNestingDepth) + " levels deep"};
      return false;
    }
    Value* slot = place(std::move(container));
    stack_.push_back(Frame{slot, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  static constexpr int kNumberOverflow = 406;  // nlohmann's id for a number beyond a double

  DuplicateMembers duplicates_;
  bool huge_number_ = false;
  Value root_;
  // Pointers stay valid: a container's parent is never changed while the container is open.
  std::vector<Frame> stack_;
  std::optional<ReadError> error_;
  std::optional<ReadError> repeated_;
  std::vector<RepeatedMember> repeated_members_;
};

std::expected<Value, ReadError> parse_into(StrictDomBuilder& builder, std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes) {
    return std::unexpected(ReadError{"", "document is " + std::to_string(text.size()) +
                                             " bytes, more than the limit of " + std::to_string(max_bytes)});
  }
  // nlohmann's lexer takes a NUL byte for the end of input and would ignore what follows it; a raw
  // NUL is never valid JSON text, so refuse it here.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(
        ReadError{"", "malformed JSON at byte " + std::to_string(nul + 1) + ": NUL byte in the text"});
  }
  try {
    bool parsed = Value::sax_parse(text, &builder, nlohmann::detail::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
    return builder.finish(parsed);
  } catch (const std::exception& ex) {
    return std::unexpected(ReadError{"", std::string("malformed JSON: ") + ex.what()});
  }
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text with every number outside a string that overflows a double written as {} and
// padded with spaces, so the positions of everything else stay. One pass.
std::string replace_huge_numbers(std::string_view text) {
  std::string out(text);
  // JSON's decimal point whatever the program's locale.
  const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  if (c_locale == nullptr) return out;
  bool in_string = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i;
    while (end < out.size() && is_number_char(out[end])) ++end;
    const std::string token = out.substr(i, end - i);
    const double value = ::strtod_l(token.c_str(), nullptr, c_locale);
    if (!std::isfinite(value) && token.size() >= 2) {
      out.replace(i, token.size(), "{}" + std::string(token.size() - 2, ' '));
    }
    i = end - 1;
  }
  ::freelocale(c_locale);
  return out;
}

}  // namespace

std::expected<Value, ReadError> parse_strict(std::string_view text, const ParseOptions& options) {
  StrictDomBuilder builder(options.duplicates);
  auto value = parse_into(builder, text, options.max_bytes);
  if (value || options.huge_numbers != HugeNumbers::AsEmptyObject || !builder.stopped_at_huge_number()) return value;
  StrictDomBuilder again(options.duplicates);
  return parse_into(again, replace_huge_numbers(text), options.max_bytes);
}

std::expected<NotedRead, ReadError> parse_noting_repeats(std::string_view text, std::size_t max_bytes,
                                                         HugeNumbers huge_numbers) {
  StrictDomBuilder first(DuplicateMembers::Note);
  auto value = parse_into(first, text, max_bytes);
  std::optional<StrictDomBuilder> retried;
  if (!value && huge_numbers == HugeNumbers::AsEmptyObject && first.stopped_at_huge_number()) {
    retried.emplace(DuplicateMembers::Note);
    value = parse_into(*retried, replace_huge_numbers(text), max_bytes);
  }
  StrictDomBuilder& builder = retried ? *retried : first;
  if (!value) return std::unexpected(std::move(value.error()));
  auto members = std::move(builder).repeated_members();
  return NotedRead{std::move(*value), std::move(builder).repeated(), std::move(members)};
}

}  // namespace qv::json
