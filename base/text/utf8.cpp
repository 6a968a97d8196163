/*
 * Checks and repairs UTF-8 with ICU's U8_NEXT, which moves the index past one sequence and gives a
 * negative code point when that sequence is ill-formed.
 */
#include "base/text/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace qv {

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

void append_utf8_repaired(std::string& out, std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  int32_t clean_from = 0;
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      // Flushes the well-formed run before the bad sequence; the next run starts at i, already
      // past it. The bytes 'a', 0xFF, 'b' become 'a', U+FFFD, 'b'.
      out.append(bytes.data() + clean_from, static_cast<std::size_t>(start - clean_from));
      out.append("\xEF\xBF\xBD");
      clean_from = i;
    }
  }
  out.append(bytes.data() + clean_from, static_cast<std::size_t>(n - clean_from));
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_repaired(out, bytes);
  return out;
}

}  // namespace qv
