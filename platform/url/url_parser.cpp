/*
 * Turns URL text into a Url by running one state machine over its bytes, plus an end marker after
 * the last. Parser::parse starts at the scheme with an optional base and returns the finished Url
 * or the first error; parse_override starts in a state the caller picks and edits an existing Url
 * in place. States such as host and port collect text in a shared buffer, store it when a
 * delimiter arrives, then choose the next state. A state that leaves the current byte to its
 * successor steps the position back, because the loop itself moves on by one.
 */
#include "platform/url/url_parser.h"

#include <cstddef>
#include <string>

#include "base/text/ascii_case.h"
#include "platform/url/percent_encode.h"

namespace qv::url {
namespace {

// Lies outside 0 to 255, so no input byte can equal it.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Encoded dots count in either letter case, so %2E%2e climbs a level just as .. does.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// C| passes as well as C:, and kPath turns the bar into a colon when it stores the first segment
// of a file URL.
bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }

std::unexpected<UrlError> fail(UrlErrorCode code, const char* message) {
  return std::unexpected(UrlError{code, message});
}

}  // namespace

std::expected<Url, UrlError> Parser::parse(std::string_view input, const Url* base) {
  Url url;
  Parser parser(url, input, false, base);
  if (auto r = parser.run(ParseState::kSchemeStart); !r) return std::unexpected(r.error());
  return url;
}

// When starting in kQuery or kFragment, the matching optional in url must already hold a string,
// since those states append through it without creating it.
void Parser::parse_override(Url& url, std::string_view input, ParseState state) {
  Parser parser(url, input, true);
  (void)parser.run(state);
}

void Parser::shorten_path() {
  auto& path = url_.path_;
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

std::expected<void, UrlError> Parser::run(ParseState state) {
  Url& url = url_;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(input_.size());
  const auto copy_base_authority = [&] {
    url.username_ = base_->username_;
    url.password_ = base_->password_;
    url.host_ = base_->host_;
    url.port_ = base_->port_;
  };
  const auto remaining_starts_with = [&](std::ptrdiff_t p, char ch) {
    return p + 1 < size && input_[static_cast<std::size_t>(p + 1)] == ch;
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    // The unsigned cast matters where char is signed: byte 0xFF would otherwise become -1 and look
    // like the end of input.
    const int c = p < size ? static_cast<unsigned char>(input_[static_cast<std::size_t>(p)]) : kEof;
    // Taken before the state runs, so it is stale once a state sets the scheme; kScheme and
    // kRelative therefore ask url.is_special() again.
    const bool special = url.is_special();
    const bool slash_like = c == '/' || (special && c == '\\');
    const bool ends_authority = c == kEof || slash_like || c == '?' || c == '#';

    switch (state) {
      case ParseState::kSchemeStart:
        if (is_alpha(c)) {
          buffer += lower(c);
          state = ParseState::kScheme;
        } else {
          state = ParseState::kNoScheme;
          --p;
        }
        break;

      case ParseState::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme_ = std::move(buffer);
          // A moved-from string has unspecified contents, and the next states expect to start with
          // an empty buffer.
          buffer.clear();
          // Tested ahead of the special branches so that a file URL takes its own states and
          // ignores the base.
          if (url.scheme_ == "file") {
            state = ParseState::kFile;
          } else if (url.is_special() && base_ && base_->scheme_ == url.scheme_) {
            state = ParseState::kSpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = ParseState::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = ParseState::kPathOrAuthority;
            ++p;
          } else {
            // No slash after the colon, as in mailto:x, so the rest is one opaque string and not a
            // list of segments.
            url.opaque_path_ = std::string();
            state = ParseState::kOpaquePath;
          }
        } else {
          buffer.clear();
          state = ParseState::kNoScheme;
          // What was read is no scheme, so the whole input is read again: the loop's increment
          // brings p to 0. For a/b the slash triggers this and kNoScheme sees the a.
          p = -1;
        }
        break;

      case ParseState::kNoScheme:
        // Beyond this check base_ is not null. The other way into kRelative, through
        // kSpecialRelativeOrAuthority, has tested base_ as well.
        if (!base_ || base_->opaque_path_ || base_->scheme_ == "file") {
          return fail(UrlErrorCode::kInvalidScheme, "The URL has no scheme.");
        }
        state = ParseState::kRelative;
        --p;
        break;

      case ParseState::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = ParseState::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = ParseState::kRelative;
          --p;
        }
        break;

      case ParseState::kRelative:
        url.scheme_ = base_->scheme_;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = ParseState::kRelativeSlash;
        } else {
          // An empty reference stops after these copies, keeping the base's path and query but not
          // its fragment.
          copy_base_authority();
          url.path_ = base_->path_;
          url.query_ = base_->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = ParseState::kQuery;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = ParseState::kFragment;
          } else if (c != kEof) {
            url.query_.reset();
            // Drops the base's last segment so the new one takes its place: c against /a/b gives
            // /a/c.
            shorten_path();
            state = ParseState::kPath;
            --p;
          }
        }
        break;

      case ParseState::kRelativeSlash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = ParseState::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = ParseState::kAuthority;
        } else {
          // One slash keeps the base's authority but none of its path, so /x starts from the root.
          copy_base_authority();
          state = ParseState::kPath;
          --p;
        }
        break;

      case ParseState::kSpecialAuthoritySlashes:
        state = ParseState::kSpecialAuthorityIgnoreSlashes;
        // Takes both slashes or neither. The next state skips any that are left, so http:/h and
        // http:h also reach the host h.
        if (c == '/' && remaining_starts_with(p, '/'))
          ++p;
        else
          --p;
        break;

      case ParseState::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = ParseState::kAuthority;
          --p;
        }
        break;

      case ParseState::kPathOrAuthority:
        if (c == '/') {
          state = ParseState::kAuthority;
        } else {
          state = ParseState::kPath;
          --p;
        }
        break;

      case ParseState::kAuthority:
        if (c == '@') {
          // The earlier @ turned out to belong to the credentials, so it goes back in encoded
          // form: in a@b@h the second @ adds %40b after a, and h is the host.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon separates user name from password; later ones are part of the
            // password. The flag outlives this loop, so text before a further @ goes on in the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_append(password_token_seen ? url.password_ : url.username_, std::string_view(&b, 1),
                                  EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (ends_authority) {
          if (at_sign_seen && buffer.empty()) {
            return fail(UrlErrorCode::kMissingCredentialsHost, "The URL has a user name or password but no host.");
          }
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = ParseState::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case ParseState::kHost:
        // Colons within brackets belong to an IPv6 address, so in [::1]:80 only the last one
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(UrlErrorCode::kInvalidHost, "The URL has no host.");
          auto host = parse_host(buffer, special);
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = ParseState::kPort;
        } else if (ends_authority) {
          // Steps back so kPathStart sees the delimiter itself, which may be the end marker.
          --p;
          if (special && buffer.empty()) {
            return fail(UrlErrorCode::kInvalidHost, "The URL has no host.");
          }
          auto host = parse_host(buffer, special);
          if (!host) return std::unexpected(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = ParseState::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case ParseState::kPort:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_authority) {
          if (!buffer.empty()) {
            unsigned long value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<unsigned long>(d - '0');
              // Checking after each digit keeps value small enough not to overflow however long
              // the digits run; leading zeros are harmless, so 0080 is 80.
              if (value > 65535) return fail(UrlErrorCode::kInvalidPort, "The port is out of range.");
            }
            const auto port = static_cast<std::uint16_t>(value);
            // A scheme's default port is stored as no port, so URLs with and without it compare
            // alike in this field.
            if (default_port(url.scheme_) == port)
              url.port_.reset();
            else
              url.port_ = port;
            buffer.clear();
          }
          state = ParseState::kPathStart;
          --p;
        } else {
          return fail(UrlErrorCode::kInvalidPort, "The port is not a number.");
        }
        break;

      case ParseState::kFile:
        url.scheme_ = "file";
        // A file URL has an empty host, not an absent one, until kFileHost finds a name.
        url.host_ = Host{HostKind::kEmpty, {}};
        if (c == '/' || c == '\\') {
          state = ParseState::kFileSlash;
        } else {
          state = ParseState::kPath;
          --p;
        }
        break;

      case ParseState::kFileSlash:
        if (c == '/' || c == '\\') {
          state = ParseState::kFileHost;
        } else {
          state = ParseState::kPath;
          --p;
        }
        break;

      case ParseState::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = ParseState::kPath;
          } else if (buffer.empty()) {
            url.host_ = Host{HostKind::kEmpty, {}};
            state = ParseState::kPathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return std::unexpected(host.error());
            if (host->text == "localhost") *host = Host{HostKind::kEmpty, {}};
            url.host_ = std::move(*host);
            buffer.clear();
            state = ParseState::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case ParseState::kPathStart:
        if (special) {
          state = ParseState::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (!override_ && c == '?') {
          url.query_ = std::string();
          state = ParseState::kQuery;
        } else if (!override_ && c == '#') {
          url.fragment_ = std::string();
          state = ParseState::kFragment;
        } else if (c != kEof) {
          state = ParseState::kPath;
          if (c != '/') --p;
        } else if (override_ && !url.host_) {
          url.path_.emplace_back();
        }
        break;

      case ParseState::kPath:
        if (c == kEof || slash_like || (!override_ && (c == '?' || c == '#'))) {
          if (is_double_dot(buffer)) {
            shorten_path();
            // A closing .. or . leaves an empty segment to keep the final slash: /a/b/.. becomes
            // /a/. When a slash follows, the next segment fills that place.
            if (!slash_like) url.path_.emplace_back();
          } else if (is_single_dot(buffer) && !slash_like) {
            url.path_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Storing C| as C: lets shorten_path recognise the drive letter later.
            if (url.scheme_ == "file" && url.path_.empty() && is_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = std::string();
            state = ParseState::kQuery;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = ParseState::kFragment;
          }
        } else {
          const char ch = static_cast<char>(c);
          percent_encode_append(buffer, std::string_view(&ch, 1), EncodeSet::kPath);
        }
        break;

      case ParseState::kOpaquePath:
        if (c == '?') {
          url.query_ = std::string();
          state = ParseState::kQuery;
        } else if (c == '#') {
          url.fragment_ = std::string();
          state = ParseState::kFragment;
        } else if (c != kEof) {
          const char ch = static_cast<char>(c);
          percent_encode_append(*url.opaque_path_, std::string_view(&ch, 1), EncodeSet::kC0Control);
        }
        break;

      case ParseState::kQuery:
        // Under an override # is part of the query and does not end it.
        if (c == '#' && !override_) {
          url.fragment_ = std::string();
          state = ParseState::kFragment;
        } else if (c != kEof) {
          const char ch = static_cast<char>(c);
          percent_encode_append(*url.query_, std::string_view(&ch, 1),
                                special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        break;

      case ParseState::kFragment:
        if (c != kEof) {
          const char ch = static_cast<char>(c);
          percent_encode_append(*url.fragment_, std::string_view(&ch, 1), EncodeSet::kFragment);
        }
        break;
    }
    if (p >= size) break;
  }
  return {};
}

}  // namespace qv::url
