#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/webview/error.h"

namespace qv::webview {

// Z85 text of a byte string whose length is a multiple of four; empty on a bad length.
std::string z85_encode(std::span<const std::uint8_t> bytes);

// The per-run secret that every page-to-native message must carry.
class InvokeKey {
 public:
  // 16 bytes from the secure random source, held as 20 characters of Z85.
  InvokeKey() = default;  // empty: matches nothing
  static std::expected<InvokeKey, WebviewError> generate();
  static InvokeKey from_text(std::string text);

  const std::string& text() const { return text_; }
  // Constant-time comparison, so timing does not leak the key.
  bool matches(std::string_view candidate) const;

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace qv::webview
