/*
 * Walks the cursor `at_` forward over the text, one token or value per read. The caller opens an
 * object, calls `next_member` until it returns false, reads exactly one value after each name, and
 * ends with `finish`. A fault sets `failed_`, which nothing clears, and that flag tells a fault
 * from an object's end. `open_` holds one flag per open object, giving both the comma rule and the
 * depth. `read_value` cuts out a whole value and hands it to `parse_strict`. The text is only
 * viewed, so it must outlive the reader.
 */
#include "base/json/pull_reader.h"

#include <limits>

#include "base/json/strict_reader.h"
#include "base/json/utf8_chars.h"

namespace qv::json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// The length of the well-formed UTF-8 sequence at `s` (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  std::size_t n = 0;
  // These bound the second byte only. After E0 a byte below A0 would be overlong, after ED one
  // above 9F a surrogate, after F0 one below 90 overlong, and after F4 one above 8F past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    n = 2;
  } else if (lead == 0xE0) {
    n = 3, low = 0xA0;
  } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
    n = 3;
  } else if (lead == 0xED) {
    n = 3, high = 0x9F;
  } else if (lead == 0xF0) {
    n = 4, low = 0x90;
  } else if (in(lead, 0xF1, 0xF3)) {
    n = 4;
  } else if (lead == 0xF4) {
    n = 4, high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so `b(1)` is not read past the end.
  if (s.size() < n || !in(b(1), low, high)) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (!in(b(i), 0x80, 0xBF)) return 0;
  }
  return n;
}

}  // namespace

PullReader::PullReader(std::string_view text) : text_(text) {
  if (text_.starts_with('\xEF')) {
    if (!text_.starts_with("\xEF\xBB\xBF")) fail();
    // This may lie past the end of a shorter text, but `failed_` is then set, and reads test it
    // before they slice.
    at_ = 3;
  }
}

void PullReader::skip_space() {
  while (at_ < text_.size() && is_space(text_[at_])) ++at_;
}

bool PullReader::expect(char c) {
  skip_space();
  if (failed_ || at_ >= text_.size() || text_[at_] != c) return fail();
  ++at_;
  return true;
}

bool PullReader::begin_object() {
  if (!expect('{')) return false;
  if (depth() >= kMaxNestingDepth) return fail();
  open_.push_back(false);
  return true;
}

bool PullReader::next_member(std::string& name) {
  if (failed_ || open_.empty()) return fail();
  skip_space();
  if (at_ < text_.size() && text_[at_] == '}') {
    ++at_;
    open_.pop_back();
    return false;
  }
  // The flag is false before the first member, so `{,"a":1}` fails at the name; `{"a":1,}` fails
  // because a name must follow the comma.
  if (open_.back() && !expect(',')) return false;
  open_.back() = true;
  return read_string(name) && expect(':');
}

bool PullReader::take_null() {
  skip_space();
  // Another value here is no fault: nothing but white space is consumed and the caller can read it
  // as something else.
  if (failed_ || text_.substr(at_, 4) != "null") return false;
  at_ += 4;
  return true;
}

bool PullReader::read_string(std::string& out) {
  out.clear();
  return expect('"') && scan_string_body(&out);
}

// Starts just past the opening quote and, on success, ends just past the closing one. With a null
// `out` the same checks run but nothing is stored, which is how `read_value` skips strings.
bool PullReader::scan_string_body(std::string* out) {
  for (;;) {
    const std::size_t run = at_;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++at_;
    }
    if (out != nullptr) out->append(text_.substr(run, at_ - run));
    if (at_ >= text_.size()) return fail();
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      ++at_;
      return true;
    }
    if (c < 0x20) return fail();
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(text_.substr(at_));
      if (n == 0) return fail();
      if (out != nullptr) out->append(text_.substr(at_, n));
      at_ += n;
      continue;
    }
    // A reverse solidus.
    if (++at_ >= text_.size()) return fail();
    const char e = text_[at_++];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return fail();
    }
    if (e != 'u') {
      if (out != nullptr) *out += plain;
      continue;
    }
    const auto unit = [&](std::uint32_t& value) {
      if (text_.size() - at_ < 4) return false;
      value = 0;
      for (int i = 0; i < 4; ++i) {
        const int d = hex_digit(text_[at_++]);
        if (d < 0) return false;
        value = value << 4 | static_cast<std::uint32_t>(d);
      }
      return true;
    };
    std::uint32_t cp = 0;
    if (!unit(cp)) return fail();
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (text_.substr(at_, 2) != "\\u") return fail();
      at_ += 2;
      if (!unit(low) || low < 0xDC00 || low > 0xDFFF) return fail();
      // For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) append_utf8(*out, cp);
  }
}

bool PullReader::read_integer(IntegerToken& out) {
  skip_space();
  if (failed_) return false;
  out = IntegerToken{};
  if (at_ < text_.size() && text_[at_] == '-') {
    out.negative = true;
    ++at_;
  }
  const std::size_t digits = at_;
  while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
    const auto d = static_cast<std::uint64_t>(text_[at_] - '0');
    // Tested before multiplying, so the magnitude cannot wrap: after 1844674407370955161 a 5 still
    // fits and gives the 64-bit maximum, while a 6 is refused.
    if (out.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return fail();
    out.magnitude = out.magnitude * 10 + d;
    ++at_;
  }
  const std::size_t n = at_ - digits;
  // Refuses a lone "-" and leading zeros such as "01"; "0" and "-0" pass.
  if (n == 0 || (n > 1 && text_[digits] == '0')) return fail();
  // A fraction or an exponent makes it a float, which no integer accepts.
  if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return fail();
  // Past the 64-bit range a negative number is read as a float too.
  if (out.negative && out.magnitude > std::uint64_t{1} << 63) return fail();
  return true;
}

bool PullReader::read_value(Value& out) {
  skip_space();
  if (failed_ || at_ >= text_.size()) return fail();
  const std::size_t start = at_;
  const char first = text_[at_];
  if (first == '{' || first == '[') {
    // Finds where the container ends; the strict parse below judges what lies between.
    std::size_t nested = 0;
    // Both bracket kinds share one counter, so "[}" ends here and is refused by the parse. Strings
    // are skipped whole, as brackets inside them must not count.
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') {
        if (!scan_string_body(nullptr)) return false;
      } else if (c == '{' || c == '[') {
        // Objects already open count too; the parse of the span alone would start again from zero.
        if (depth() + ++nested > kMaxNestingDepth) return fail();
      } else if ((c == '}' || c == ']') && --nested == 0) {
        break;
      }
    }
    if (nested != 0) return fail();
  } else if (first == '"') {
    ++at_;
    if (!scan_string_body(nullptr)) return false;
  } else {
    // Takes a number or a literal such as `true`. At any other character the span stays empty,
    // which the parse refuses.
    while (at_ < text_.size()) {
      const char c = text_[at_];
      const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                        c == '+' || c == '.';
      if (!word) break;
      ++at_;
    }
  }
  const std::string_view span = text_.substr(start, at_ - start);
  // The limit is the span's own size, so length alone never refuses it.
  auto value = parse_strict(span, ParseOptions{span.size(), DuplicateMembers::KeepLast});
  if (!value) return fail();
  out = std::move(*value);
  return true;
}

// A false result here does not set `failed_`.
bool PullReader::finish() {
  skip_space();
  return !failed_ && open_.empty() && at_ == text_.size();
}

}  // namespace qv::json
