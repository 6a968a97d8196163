/*
 * Decides whether a name is left out of sync by lower-casing it once and trying it against a fixed
 * table, where the first hit settles it. Paths are cut into segments and each goes through the
 * same test, so one ignored folder name is enough to ignore what lies below it.
 */
#include "core/sync/scan/ignore_rules.h"

#include <array>
#include <string>

#include "core/sync/scan/name_folding.h"

namespace qv::sync {
namespace {

enum class Match { Prefix, Suffix, PrefixAndSuffix, Exact };

struct IgnoreRule {
  Match match;
  std::string_view first;
  std::string_view second = {};
};

// Patterns are lower-case already.
constexpr std::array<IgnoreRule, 12> kIgnoreRules = {{
    {Match::Prefix, ".qv-"},
    {Match::Prefix, "~$"},
    {Match::Suffix, ".tmp"},
    {Match::Suffix, ".part"},
    {Match::Suffix, ".partial"},
    {Match::Suffix, ".crdownload"},
    {Match::Suffix, ".download"},
    {Match::PrefixAndSuffix, ".~lock.", "#"},
    {Match::Suffix, ".swp"},
    {Match::Exact, ".ds_store"},
    {Match::Exact, "thumbs.db"},
    {Match::Exact, "desktop.ini"},
}};

bool matches(const IgnoreRule& rule, std::string_view name) {
  switch (rule.match) {
    case Match::Prefix:
      return name.starts_with(rule.first);
    case Match::Suffix:
      return name.ends_with(rule.first);
    case Match::PrefixAndSuffix:
      // The size test demands at least one character between the two ends: ".~lock.#" has 8,
      // exactly 7 + 1, and does not match, while ".~lock.a#" does.
      return name.size() > rule.first.size() + rule.second.size() && name.starts_with(rule.first) &&
             name.ends_with(rule.second);
    case Match::Exact:
      return name == rule.first;
  }
  return false;
}

}  // namespace

bool is_ignored_local_name(std::string_view name) {
  const std::string lower = unicode_lower(name);
  for (const IgnoreRule& rule : kIgnoreRules) {
    if (matches(rule, lower)) return true;
  }
  return false;
}

bool has_ignored_segment(std::string_view path, std::string_view separators) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find_first_of(separators, start);
    // Doubled or trailing separators give empty segments, which match no rule.
    if (is_ignored_local_name(path.substr(start, end == std::string_view::npos ? end : end - start))) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace qv::sync
