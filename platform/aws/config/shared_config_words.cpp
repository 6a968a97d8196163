/*
 * Splits text into words in a single pass, building one word at a time and joining quoted and
 * unquoted pieces that touch: a "b c"d gives a and b cd.
 */
#include "platform/aws/config/shared_config_words.h"

#include "base/secure/wipe.h"

namespace qv::aws {

std::optional<std::vector<std::string>> split_shell_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  // Set by quotes too, so that '' yields an empty word instead of nothing.
  bool in_word = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else if (c == '\\') {
      if (i + 1 == s.size()) return std::nullopt;
      word.push_back(s[++i]);
      in_word = true;
    } else if (c == '\'') {
      // Single quotes take everything up to the next one literally, backslashes included.
      const std::size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(s.substr(i + 1, end - i - 1));
      i = end;
      in_word = true;
    } else if (c == '"') {
      // Inside double quotes a backslash escapes only '"' and '\'.
      std::size_t k = i + 1;
      for (;; ++k) {
        if (k >= s.size()) return std::nullopt;
        if (s[k] == '"') break;
        // A backslash before another character is kept: "a\n" stays a, backslash, n.
        if (s[k] == '\\' && k + 1 < s.size() && (s[k + 1] == '"' || s[k + 1] == '\\')) ++k;
        word.push_back(s[k]);
      }
      i = k;
      in_word = true;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  secure::wipe(word);
  return words;
}

}  // namespace qv::aws
