/*
 * Redacts first and cuts second, so a secret that crosses the 160-scalar limit is matched at its
 * full length, not as a shortened piece.
 */
#include "core/redact/redact.h"
#include "core/redact/redact_unicode.h"

namespace qv {

std::string redact_excerpt(std::string_view text) {
  constexpr std::size_t kMaxScalars = 160;
  std::string r = redact_secrets(text);
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kMaxScalars && pos < r.size(); ++n) pos += redact_detail::utf8_step(r, pos);
  if (pos >= r.size()) return r;
  r.resize(pos);
  r += "\u2026";
  return r;
}

}  // namespace qv
