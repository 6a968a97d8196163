#include "base/json/writer.h"

namespace qv::json {

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// The bytes of the UTF-8 sequence that starts at text[i] when it is well formed; otherwise 0,
// with `bad` set to the length of its longest well-formed prefix (at least 1), which one
// U+FFFD replaces, as the dump's replacement does.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& bad) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf)
    length = 2;
  else if (lead == 0xe0)
    length = 3, low = 0xa0;
  else if (lead == 0xed)
    length = 3, high = 0x9f;
  else if (lead >= 0xe1 && lead <= 0xef)
    length = 3;
  else if (lead == 0xf0)
    length = 4, low = 0x90;
  else if (lead == 0xf4)
    length = 4, high = 0x8f;
  else if (lead >= 0xf1 && lead <= 0xf3)
    length = 4;
  bad = 1;
  if (length == 0) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf)) return 0;
    bad = k + 1;
  }
  return length;
}

// The one escaping walk: `emit` is given the pieces of the written text in order.
template <class Emit>
void escape_pieces(std::string_view text, Emit&& emit) {
  static constexpr char kHex[] = "0123456789abcdef";
  emit("\"");
  std::size_t run = 0;  // start of the pending span that needs no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t bad = 0;
      if (const std::size_t length = utf8_sequence(text, i, bad); length != 0) {
        i += length - 1;
        continue;
      }
      emit(text.substr(run, i - run));
      emit(kReplacement);
      i += bad - 1;
      run = i + 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    emit(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        emit("\\\"");
        break;
      case '\\':
        emit("\\\\");
        break;
      case '\b':
        emit("\\b");
        break;
      case '\t':
        emit("\\t");
        break;
      case '\n':
        emit("\\n");
        break;
      case '\f':
        emit("\\f");
        break;
      case '\r':
        emit("\\r");
        break;
      default: {
        const char unicode[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        emit(std::string_view(unicode, sizeof unicode));
      }
    }
  }
  emit(text.substr(run));
  emit("\"");
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  escape_pieces(text, [&out](std::string_view piece) { out += piece; });
}

std::size_t json_string_size(std::string_view text) {
  std::size_t size = 0;
  escape_pieces(text, [&size](std::string_view piece) { size += piece.size(); });
  return size;
}

void append_json_string_or_null(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

namespace {

template <class J>
std::string dump_any(const J& value, int indent) {
  // With the replace handler the only exception left is running out of memory.
  return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string dump(const Value& value, int indent) { return dump_any(value, indent); }
std::string dump(const OrderedValue& value, int indent) { return dump_any(value, indent); }

}  // namespace qv::json
