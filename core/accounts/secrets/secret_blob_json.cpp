/*
 * Converts a SecretBlob to a JSON object and back while keeping secret text out of discarded
 * buffers. Writing measures the result, reserves it once and appends the present fields in table
 * order. Reading makes one forward pass with BlobReader, which decodes known fields into the blob,
 * checks and skips unknown members, and refuses malformed or repeated ones. The read methods share
 * the position pos_ and report failure as false, after which the position has no further use and
 * the whole parse is given up.
 */
#include "core/accounts/secrets/secret_blob_json.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/json/utf8_chars.h"
#include "base/json/writer.h"

namespace qv::accounts {

namespace {

// A reader over the stored bytes that decodes strings straight into their final buffers, sized
// before the first byte is written, so no reallocation leaves a copy behind.
class BlobReader {
 public:
  explicit BlobReader(std::string_view in) : in_(in) {}

  // Accepts exactly one object with optional white space around it. Known names are tracked as
  // bits and unknown ones in a set, so a repeated member of either sort fails the read.
  bool read(SecretBlob& blob) {
    skip_ws();
    if (!eat('{')) return false;
    std::set<std::string> seen_unknown;
    unsigned seen_known = 0;
    skip_ws();
    if (!eat('}')) {
      for (;;) {
        SecretBuffer key;
        skip_ws();
        if (!read_string(key.text)) return false;
        skip_ws();
        if (!eat(':')) return false;
        skip_ws();
        const auto* field = std::find_if(kSecretBlobFields.begin(), kSecretBlobFields.end(),
                                         [&](const SecretBlobField& f) { return f.name == key.text; });
        if (field != kSecretBlobFields.end()) {
          // The bit is the field's index in the table: sessionToken is at index 2, so its bit is
          // 4.
          const unsigned bit = 1u << (field - kSecretBlobFields.begin());
          // Tested before the value is read, so a repeat fails even when the first value was null.
          if ((seen_known & bit) != 0) return false;
          seen_known |= bit;
          if (!read_secret_value(blob.*field->member)) return false;
        } else {
          if (!seen_unknown.insert(key.text).second) return false;
          if (!skip_value()) return false;
        }
        skip_ws();
        if (eat(',')) continue;
        if (eat('}')) break;
        return false;
      }
    }
    skip_ws();
    // Anything left after the closing brace makes the text invalid.
    return pos_ == in_.size();
  }

 private:
  bool at_end() const { return pos_ >= in_.size(); }
  // The '\0' given at the end matches no token start, so callers need no separate end test.
  char peek() const { return at_end() ? '\0' : in_[pos_]; }
  bool eat(char c) {
    if (at_end() || in_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skip_ws() {
    while (!at_end() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
  }

  // A null leaves the field absent, while an empty string makes it present and empty. Other value
  // types are refused.
  bool read_secret_value(std::optional<std::string>& slot) {
    if (peek() == 'n') return literal("null");
    if (peek() != '"') return false;
    slot.emplace();
    return read_string(*slot);
  }

  bool literal(std::string_view word) {
    // substr shortens at the end of the input, so a cut-off word compares unequal and nothing is
    // read past the end.
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // The raw length of the string token at pos_, or 0 when it is not closed.
  std::size_t token_size() const {
    // A backslash skips the byte after it, so an escaped quote does not end the token. For the six
    // bytes "a\"b" at position 0, the quote at index 3 is skipped and the one at index 5 gives a
    // length of 6.
    for (std::size_t i = pos_ + 1; i < in_.size(); ++i) {
      if (in_[i] == '\\') {
        ++i;
      } else if (in_[i] == '"') {
        return i + 1 - pos_;
      }
    }
    return 0;
  }

  // Takes exactly four digits, the highest first: 00e9 gives 0xE9.
  bool read_hex4(std::uint32_t& out) {
    if (in_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = json::hex_digit(in_[pos_++]);
      if (v < 0) return false;
      out = (out << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
  }

  // Called with pos_ just past the backslash.
  bool read_escape(std::string& out) {
    if (at_end()) return false;
    const char c = in_[pos_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t cp = 0;
    if (!read_hex4(cp)) return false;
    // A low surrogate is valid only as the second half of a pair, which is consumed below.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!literal("\\u") || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    json::append_utf8(out, cp);
    return true;
  }

  // One well-formed UTF-8 sequence starting at pos_, copied to out.
  bool read_utf8(std::string& out) {
    const auto b0 = static_cast<unsigned char>(in_[pos_]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only code points past
    // 0x10FFFF, so no branch takes them.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07;
    } else {
      return false;
    }
    // Tested before the loop below indexes the following bytes.
    if (in_.size() - pos_ < len) return false;
    for (std::size_t i = 1; i < len; ++i) {
      const auto b = static_cast<unsigned char>(in_[pos_ + i]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong means a shorter sequence would do: E0 9F BF decodes to 0x7FF, which fits in two
    // bytes. Two-byte forms need no test, as a first byte of 0xC2 already gives at least 0x80.
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.append(in_.substr(pos_, len));
    pos_ += len;
    return true;
  }

  bool read_string(std::string& out) {
    if (peek() != '"') return false;
    // The closing quote is looked for first, to learn how much to reserve before any character is
    // decoded.
    const std::size_t raw = token_size();
    if (raw == 0) return false;
    // Decoded text is never longer than its token.
    out.reserve(raw);
    ++pos_;
    for (;;) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // JSON allows control characters in a string only as escapes.
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (!read_escape(out)) return false;
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
      } else if (!read_utf8(out)) {
        return false;
      }
    }
  }

  // False when there is no digit at all, which refuses forms such as "1." and "1e".
  bool digits() {
    const std::size_t start = pos_;
    while (!at_end() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool skip_number() {
    eat('-');
    // For 01 this takes the 0 and succeeds; the caller then meets the 1 where a comma or a closing
    // bracket must stand, and fails.
    if (eat('0')) {
      // no further integer digits after a leading zero
    } else if (peek() >= '1' && peek() <= '9') {
      digits();
    } else {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool skip_scalar() {
    const char c = peek();
    if (c == '"') {
      // A skipped string is still decoded, which checks its escapes and UTF-8, and its buffer is
      // wiped afterwards.
      SecretBuffer ignored;
      return read_string(ignored.text);
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return skip_number();
  }

  // A member name of an open object and its colon; a name given twice fails.
  bool skip_key(std::set<std::string>& keys) {
    SecretBuffer key;
    skip_ws();
    // The set belongs to one object, so the same name may appear again in a nested or neighbouring
    // object.
    if (!read_string(key.text) || !keys.insert(key.text).second) return false;
    skip_ws();
    return eat(':');
  }

  // Without recursion, so an unknown member may nest as deep as its bytes allow: the open
  // containers are kept on the heap.
  bool skip_value() {
    struct Open {
      bool object;
      std::set<std::string> keys;
    };
    std::vector<Open> open;
    // Each turn reads one value or opens one container. For [1,{"a":2}] the array is pushed, 1 is
    // skipped, the comma leads to the object, its key is read and 2 is skipped; then } and ] pop
    // both entries and the empty stack ends the call.
    for (;;) {
      skip_ws();
      const char c = peek();
      bool value_done = true;
      if (c == '{' || c == '[') {
        ++pos_;
        open.push_back(Open{c == '{', {}});
        skip_ws();
        // An empty container counts as a finished value. Otherwise an object's first key is read
        // here, so the next turn starts at a value in both kinds.
        if (!eat(c == '{' ? '}' : ']')) {
          if (c == '{' && !skip_key(open.back().keys)) return false;
          value_done = false;
        } else {
          open.pop_back();
        }
      } else if (!skip_scalar()) {
        return false;
      }
      if (!value_done) continue;
      // After a value: close what ends here, or go on to the next element or member.
      for (;;) {
        if (open.empty()) return true;
        skip_ws();
        if (eat(',')) {
          // The comma demands another member or element, so a trailing comma fails here or at the
          // next value.
          if (open.back().object && !skip_key(open.back().keys)) return false;
          break;
        }
        if (!eat(open.back().object ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace

SecretBuffer secret_blob_to_json(const SecretBlob& blob) {
  // Starts with the two braces. Each present field then adds its name and four marks, so
  // sessionToken adds 12 + 4 plus its value; the comma counted for the first field is merely
  // spare.
  std::size_t size = 2;
  for (const SecretBlobField& field : kSecretBlobFields) {
    const std::optional<std::string>& value = blob.*field.member;
    if (value) size += field.name.size() + 4 + json::json_string_size(*value);  // quotes, ':' and ','
  }
  SecretBuffer out;
  // Sized once, so growing never frees a buffer that holds part of the secret.
  out.text.reserve(std::max<std::size_t>(128, size));
  out.text += '{';
  bool first = true;
  for (const SecretBlobField& field : kSecretBlobFields) {
    const std::optional<std::string>& value = blob.*field.member;
    // Absent fields are left out and not written as null, so an empty blob becomes {}.
    if (!value) continue;
    if (!first) out.text += ',';
    first = false;
    out.text += '"';
    out.text += field.name;
    out.text += "\":";
    json::append_json_string(out.text, *value);
  }
  out.text += '}';
  return out;
}

std::expected<SecretBlob, SecretStoreError> secret_blob_from_json(std::string_view text) {
  SecretBlob blob;
  BlobReader reader(text);
  // Fields decoded before the failure are wiped when blob goes out of scope.
  if (!reader.read(blob)) return std::unexpected(SecretStoreError::Undecodable);
  return blob;
}

}  // namespace qv::accounts
