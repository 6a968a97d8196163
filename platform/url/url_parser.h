// The basic URL parser's state machine (internal to the library).
#pragma once

#include <expected>
#include <string_view>

#include "platform/url/url.h"

namespace qv::url {

enum class ParseState {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
  kSpecialRelativeOrAuthority,
  kRelative,
  kRelativeSlash,
};

class Parser {
 public:
  // Whole-URL parse; `input` is already trimmed and free of tabs and newlines.
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);
  // Re-parses one component of `url` starting in `state` (the setters' state override).
  static void parse_override(Url& url, std::string_view input, ParseState state);

 private:
  Parser(Url& url, std::string_view input, bool override, const Url* base = nullptr)
      : url_(url), input_(input), override_(override), base_(base) {}
  std::expected<void, UrlError> run(ParseState state);
  void shorten_path();

  Url& url_;
  std::string_view input_;
  bool override_;
  const Url* base_;  // relative references resolve against it; file bases are not supported
};

}  // namespace qv::url
