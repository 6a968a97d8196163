// Semantic Versioning 2.0.0 versions: parsing, canonical text and order.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // major.minor.patch[-pre][+build]
  std::string text() const;
};

// The whole text must be a version: no "v", no leading zeros in numeric parts, no spaces.
// The error says what is wrong, never quoting the text.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence of the standard, then build metadata as the last key: none ranks below some, and
// identifiers compare as pre-release identifiers do. Equal only when every part is equal.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace qv::updater
