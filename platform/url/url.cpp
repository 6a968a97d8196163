/*
 * Keeps a URL as separate parts and joins them into text on request. Both parse overloads check
 * for UTF-8, clean the input and leave the rest to Parser. The setters empty one part and run
 * Parser again from the state for that part. href() and the other joining getters build their text
 * from the stored parts at each call, so a change to one part shows at once.
 */
#include "platform/url/url.h"

#include <array>
#include <string>
#include <utility>

#include "base/text/utf8.h"
#include "platform/url/url_parser.h"

namespace qv::url {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecial{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

std::string remove_tabs_and_newlines(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (!is_tab_or_newline(c)) out += c;
  }
  return out;
}

// Spaces are trimmed at the ends only, while tabs and newlines go everywhere: " a\tb c " becomes
// "ab c".
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  return remove_tabs_and_newlines(input);
}

}  // namespace

// The comparison is exact, so the scheme must already be in lower case.
bool is_special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.name == scheme) return true;
  }
  return false;
}

// Empty both for file and for an unknown scheme; is_special_scheme tells the two apart.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.name == scheme) return s.port;
  }
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::expected<Url, UrlError> Url::parse(std::string_view input) {
  if (!is_valid_utf8(input)) {
    return std::unexpected(UrlError{UrlErrorCode::kInvalidInput, "The URL is not valid UTF-8."});
  }
  return Parser::parse(preprocess(input));
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url& base) {
  if (!is_valid_utf8(input)) {
    return std::unexpected(UrlError{UrlErrorCode::kInvalidInput, "The URL is not valid UTF-8."});
  }
  return Parser::parse(preprocess(input), &base);
}

std::optional<std::uint16_t> Url::effective_port() const { return port_ ? port_ : default_port(scheme_); }

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return host_->text;
  return host_->text + ":" + std::to_string(*port_);
}

std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  // Each segment brings its own leading slash, so an empty last segment gives a trailing one:
  // {"a", ""} becomes "/a/".
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += '@';
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "foo:/.//p" from re-parsing with "p" as a host.
    out += "/.";
  }
  out += pathname();
  // Tests for presence, not content: an empty query still writes its "?" here, while search()
  // returns "" for it. The fragment and hash() differ in the same way.
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries its creator's URL as its path.
    auto inner = Url::parse(pathname());
    // A blob URL nested in another one ends here as "null", so the recursion goes one level at
    // most.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme_ == "file") return "null";
  return scheme_ + "://" + host();
}

bool Url::same_origin(const Url& other) const {
  // Every opaque origin reads "null", so equal strings prove nothing; such a URL does not match
  // even itself.
  if (origin() == "null" || other.origin() == "null") return false;
  return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  path_.clear();
  // Unlike parse(), this drops only tabs and newlines; spaces at the ends of the value reach the
  // parser.
  Parser::parse_override(*this, remove_tabs_and_newlines(value), ParseState::kPathStart);
}

// Once neither query nor fragment follows, spaces at the end of an opaque path would end href()
// itself, and parse() would trim them when reading it back. Removing them keeps that round trip
// stable.
void Url::strip_opaque_path_spaces() {
  if (!opaque_path_ || fragment_ || query_) return;
  while (!opaque_path_->empty() && opaque_path_->back() == ' ') opaque_path_->pop_back();
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    // The reset has to come first, because strip_opaque_path_spaces does nothing while a query is
    // present.
    query_.reset();
    strip_opaque_path_spaces();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  query_ = std::string();
  Parser::parse_override(*this, remove_tabs_and_newlines(value), ParseState::kQuery);
}

// Follows the same order as set_search: reset before stripping spaces, and at most one leading "#"
// dropped, so "##a" passes "#a" to the parser.
void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    strip_opaque_path_spaces();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  fragment_ = std::string();
  Parser::parse_override(*this, remove_tabs_and_newlines(value), ParseState::kFragment);
}

}  // namespace qv::url
