/*
 * Reads a Retry-After value given in whole seconds and returns milliseconds: "+2" gives 2000,
 * while a date or a fraction gives none.
 */
#include "platform/aws/s3/retry_after.h"

#include <limits>

#include "base/text/unicode_space.h"

namespace qv::aws {

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  value = trim_unicode_space(value);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so seconds beyond 64 bits give none; seconds that fit but
    // overflow as milliseconds are capped below.
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

}  // namespace qv::aws
