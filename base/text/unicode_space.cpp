/*
 * Trims and splits text by comparing its bytes with a table of encoded white-space sequences,
 * without decoding code points. Both functions return views into the caller's text, so the results
 * are valid only while that storage lives.
 */
#include "base/text/unicode_space.h"

#include <array>

namespace qv {
namespace {

// Every code point with the Unicode White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // One pass can uncover a space whose table entry has already been tried: for "\n\tx" the first
  // pass removes the \n and only the second the \t. Passes repeat until one removes nothing.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view s : kSpaces) {
      if (text.starts_with(s)) {
        text.remove_prefix(s.size());
        changed = true;
      }
      if (text.ends_with(s)) {
        text.remove_suffix(s.size());
        changed = true;
      }
    }
  }
  return text;
}

std::vector<std::string_view> split_at_unicode_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t space = 0;
    for (std::string_view s : kSpaces) {
      if (text.substr(i).starts_with(s)) {
        space = s.size();
        break;
      }
    }
    if (space == 0) {
      ++i;
      continue;
    }
    // Adjacent spaces leave i equal to start, so no empty token is added.
    if (i > start) tokens.push_back(text.substr(start, i - start));
    i += space;
    start = i;
  }
  if (text.size() > start) tokens.push_back(text.substr(start));
  return tokens;
}

}  // namespace qv
