/*
 * Makes the key text from random bytes and compares candidates with it.
 */
#include "platform/webview/invoke_key.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/secure/wipe.h"

namespace qv::webview {
namespace {
constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return {};
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Reads four bytes with the highest first. Five base-85 digits are enough, since 85^5 is above
    // 2^32.
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Remainders come lowest digit first, so the group fills from the back: bytes 0, 0, 0, 86 give
    // "00011".
    for (int j = 4; j >= 0; --j) {
      group[j] = kZ85[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::expected<InvokeKey, WebviewError> InvokeKey::generate() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(WebviewError{"the secure random source failed to make the invoke key"});
  }
  InvokeKey key(z85_encode(bytes));
  // The key holds its own text by now, so the raw bytes are no longer needed.
  secure::wipe(bytes);
  return key;
}

InvokeKey InvokeKey::from_text(std::string text) { return InvokeKey(std::move(text)); }

bool InvokeKey::matches(std::string_view candidate) const {
  // An empty key must be refused here, since comparing zero bytes reports equality. Equal lengths
  // keep the comparison within the candidate.
  if (text_.empty() || candidate.size() != text_.size()) return false;
  return CRYPTO_memcmp(candidate.data(), text_.data(), text_.size()) == 0;
}

}  // namespace qv::webview
