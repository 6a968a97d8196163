/*
 * Holds the escaping rules the URL code shares: which bytes each kind of text must escape, and the
 * conversion to and from "%XX". Encoding works on bytes, so a UTF-8 character of several bytes
 * becomes several escapes. Decoding makes a single pass and leaves malformed escapes in place.
 */
#include "platform/url/percent_encode.h"

#include <string_view>

namespace qv::url {
namespace {

bool in_any(unsigned char b, std::string_view chars) {
  return chars.find(static_cast<char>(b)) != std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  // Control bytes, DEL and non-ASCII bytes are in every set, so the lists below name printable
  // ASCII only.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return in_any(b, " \"<>`");
    case EncodeSet::kQuery:
      return in_any(b, " \"#<>");
    case EncodeSet::kSpecialQuery:
      return in_any(b, " \"#<>'");
    case EncodeSet::kPath:
      return in_any(b, " \"#<>?`{}");
    case EncodeSet::kUserinfo:
      return in_any(b, " \"#<>?`{}/:;=@[\\]^|");
    case EncodeSet::kComponent:
      return in_any(b, " \"#<>?`{}/:;=@[\\]^|$%&+,");
    case EncodeSet::kFormUrlencoded:
      return in_any(b, " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
  }
  return true;
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : input) {
    // Where char is signed, a byte such as 0xC3 would be negative and the shift would index
    // outside kHex.
    const auto b = static_cast<unsigned char>(c);
    if (in_encode_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips both digits, so decoded output is not decoded again: "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace qv::url
