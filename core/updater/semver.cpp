/*
 * Reads version text into a SemVer, writes it back in canonical form and puts two versions in
 * order. parse_semver peels the text from the right, build metadata first, then the pre-release,
 * then the three numbers, and passes on the error text of whichever helper refuses its piece.
 * Identifiers stay strings throughout, so comparing them needs no conversion. Nothing is kept
 * between calls.
 */
#include "core/updater/semver.h"

#include <algorithm>
#include <charconv>

namespace qv::updater {
namespace {

// The empty check matters because all_of is true for an empty range, which would let "" count as a
// number.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" passes and "01" does not. The largest value taken is 18446744073709551615; one more makes
// from_chars report an out-of-range result, returned here as "is too large".
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (!is_digits(part)) return std::unexpected(std::string(what) + " is not a number");
  if (part.size() > 1 && part[0] == '0') return std::unexpected(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size())
    return std::unexpected(std::string(what) + " is too large");
  return value;
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool pre) {
  std::vector<std::string> out;
  const std::string_view what = pre ? "pre-release" : "build metadata";
  // A trailing dot is caught on the extra round: for "rc." the second start equals the text's
  // length, the identifier is empty and the text is refused. Empty text fails the same way on the
  // first round.
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return std::unexpected(std::string(what) + " has an empty identifier");
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return std::unexpected(std::string(what) + " has a character outside [0-9A-Za-z-]");
    }
    // Pre-release only: "-rc.01" is refused while "+01" is kept as written. A lone "0" is fine in
    // both.
    if (pre && is_digits(id) && id.size() > 1 && id[0] == '0') {
      return std::unexpected("a numeric pre-release identifier has a leading zero");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers compare as numbers (by length first: no leading zeros) and rank below
// alphanumeric ones, which compare in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = is_digits(a);
  const bool nb = is_digits(b);
  if (na && nb) {
    // The digits are never converted, so long identifiers cannot overflow: "9" ranks below "10"
    // because 1 < 2, and "12" below "15" by text order at equal length.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The first differing pair decides. When one list is the start of the other, the shorter ranks
// lower: "alpha" comes before "alpha.1".
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

void append_joined(std::string& out, char lead, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  out += lead;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  append_joined(out, '-', pre);
  append_joined(out, '+', build);
  return out;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build metadata must come off first because it may hold hyphens: in "1.0.0+a-b" the dash search
  // would otherwise cut inside it. In "1.0.0-a-b" the first dash starts the pre-release and the
  // second belongs to the identifier "a-b".
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(core.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(core.substr(dash + 1), true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
    core = core.substr(0, dash);
  }
  const std::size_t d1 = core.find('.');
  const std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) {
    return std::unexpected("a version has three numbers separated by dots");
  }
  auto major = parse_number(core.substr(0, d1), "the major version");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "the minor version");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(core.substr(d2 + 1), "the patch version");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Equality is derived from this result, so a field left out here would make different versions
// equal.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below the release itself.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

}  // namespace qv::updater
