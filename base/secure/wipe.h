// Zeroing the bytes a secret occupied before its buffer is reused or freed.
#pragma once

#include <string.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qv::secure {

// All capacity() + 1 bytes of the buffer (short-string buffer and terminator included), since
// a secret may have been longer before the string shrank; the string is left empty.
inline void wipe(std::string& text) {
  ::explicit_bzero(text.data(), text.capacity() + 1);
  text.clear();
}

inline void wipe(std::optional<std::string>& text) {
  if (text) wipe(*text);
}

inline void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace qv::secure
