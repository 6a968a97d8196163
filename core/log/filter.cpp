/*
 * Parses a comma-separated list of directives and decides from it whether a record is logged. One
 * bad directive rejects the whole list, and from_env_value then falls back to the defaults. For
 * each record, the longest matching target sets the level.
 */
#include "core/log/filter.h"

#include <array>

#include "base/text/utf8.h"

namespace qv::log {
namespace {

// Only `a` is lowered, so `b` must already be in lower case.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A module path: identifiers joined by "::".
bool is_module_path(std::string_view t) {
  while (true) {
    std::size_t n = 0;
    while (n < t.size() && is_ident_char(t[n])) ++n;
    // Catches an empty path and a trailing separator: "a::" loses "a" and "::", and the next round
    // finds no identifier.
    if (n == 0) return false;
    t.remove_prefix(n);
    if (t.empty()) return true;
    if (!t.starts_with("::")) return false;
    t.remove_prefix(2);
  }
}

// The prefix must end at a module boundary: "a::b" matches "a::b" and "a::b::c" but not "a::bc".
bool target_matches(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

std::optional<std::vector<Directive>> parse_list(std::string_view text) {
  std::vector<Directive> out;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    // Empty pieces are skipped, so "warn,,a=info," gives two directives and an empty text gives an
    // empty list rather than a failure.
    if (!piece.empty()) {
      auto d = parse_directive(piece);
      if (!d) return std::nullopt;
      out.push_back(std::move(*d));
    }
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kNames = {"off", "error", "warn", "info", "debug", "trace"};
  // The index becomes the enum value, so the names must stay in the order of LevelFilter.
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (equals_ascii_nocase(text, kNames[i])) return static_cast<LevelFilter>(i);
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return static_cast<LevelFilter>(text[0] - '0');
  return std::nullopt;
}

std::optional<Directive> parse_directive(std::string_view text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    auto level = parse_level_filter(text);
    if (!level) return std::nullopt;
    return Directive{"", *level};
  }
  const std::string_view target = text.substr(0, eq);
  auto level = parse_level_filter(text.substr(eq + 1));
  // "=info" fails here because its target is empty, so an empty target can only come from a bare
  // level.
  if (!level || !is_module_path(target)) return std::nullopt;
  return Directive{std::string(target), *level};
}

// The result is dereferenced unchecked, so kDefaultDirectives must stay a list that parses.
Filter Filter::defaults() { return Filter(*parse_list(kDefaultDirectives)); }

Filter Filter::from_env_value(std::optional<std::string_view> value) {
  if (!value || !is_valid_utf8(*value)) return defaults();
  auto list = parse_list(*value);
  if (!list) return defaults();
  return Filter(std::move(*list));
}

bool Filter::enabled(Level level, std::string_view target) const {
  // Each matching target is a prefix of the same text, so the longer one is the more specific.
  // With "warn,a=info", an Info record from "a::b" passes and one from "c" is dropped.
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    const bool matches = d.target.empty() || target_matches(d.target, target);
    // Equal targets: the later directive wins.
    if (matches && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  // The comparison needs Level to number its values as LevelFilter does, with the most severe
  // lowest.
  return best && static_cast<int>(level) <= static_cast<int>(best->level);
}

}  // namespace qv::log
