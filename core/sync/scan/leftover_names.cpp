/*
 * Recognises leftover files by exact length, fixed text and lower-case hexadecimal digits, so a
 * near miss in any of these is not accepted. The length is tested first, which also keeps the
 * later cuts inside the name.
 */
#include "core/sync/scan/leftover_names.h"

#include <array>

namespace qv::sync {
namespace {

constexpr std::string_view kPartialStart = ".qv-";
constexpr std::string_view kPartialEnd = ".part";
constexpr std::size_t kPartialDigits = 32;
constexpr std::size_t kTempDigits = 16;
constexpr std::array<std::string_view, 3> kJobFiles = {"baseline.json", "retry.json", "identity.json"};

bool lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool is_own_partial_name(std::string_view name) {
  // 4 + 32 + 5 = 41 characters.
  if (name.size() != kPartialStart.size() + kPartialDigits + kPartialEnd.size()) return false;
  return name.starts_with(kPartialStart) && name.ends_with(kPartialEnd) &&
         lower_hex(name.substr(kPartialStart.size(), kPartialDigits));
}

std::string_view partial_journal_digits(std::string_view partial_name) {
  // Any other name gives an empty view; otherwise the result points into the caller's text and
  // must not outlive it.
  if (!is_own_partial_name(partial_name)) return {};
  return partial_name.substr(kPartialStart.size(), kPartialDigits);
}

bool is_job_file_leftover(std::string_view name) {
  for (std::string_view file : kJobFiles) {
    // The 5 is the length of ".new.", so a leftover of "retry.json" has 10 + 5 + 16 = 31
    // characters.
    if (name.size() != file.size() + 5 + kTempDigits) continue;
    if (name.starts_with(file) && name.substr(file.size(), 5) == ".new." && lower_hex(name.substr(file.size() + 5))) {
      return true;
    }
  }
  return false;
}

}  // namespace qv::sync
