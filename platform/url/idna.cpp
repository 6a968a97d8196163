/*
 * Produces the ASCII form of a domain, lower-casing plain names by hand and calling ICU only when
 * a non-ASCII byte or an "xn--" label requires it. The ICU handle is opened on first use and then
 * shared, so if opening fails, plain names still work and the others are refused.
 */
#include "platform/url/idna.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace qv::url {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

const UIDNA* uts46() {
  // Immutable once opened, so one instance serves every thread.
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    // A failed open is kept as null for the life of the process; it is not tried again.
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? p : nullptr);
  }();
  return instance.get();
}

// CheckHyphens and VerifyDnsLength are off in URL host parsing.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool needs_uts46(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  // An ASCII label may still be Punycode that must be validated.
  for (std::size_t start = 0; start <= domain.size();) {
    // Without a further dot the count is npos - start, which substr clamps to the rest; start then
    // moves past the end and the loop stops.
    auto label = domain.substr(start, domain.find('.', start) - start);
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
    start += label.size() + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  if (!needs_uts46(domain)) {
    out.reserve(domain.size());
    for (char c : domain) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (out.empty()) return std::nullopt;
    return out;
  }
  const UIDNA* idna = uts46();
  // The size cap keeps size * 4 + 64 within the int32_t capacity that ICU takes.
  if (idna == nullptr || domain.size() > std::numeric_limits<int32_t>::max() / 8) return std::nullopt;
  out.resize(domain.size() * 4 + 64);
  // On overflow ICU reports the needed length in n, so one retry is enough. An exact fit leaves no
  // room for a terminator, which ICU reports as a warning and not a failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    // Faults in the name itself are reported in info.errors while status still signals success, so
    // both are checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace qv::url
