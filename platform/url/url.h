// A URL parsed by the rules of the WHATWG URL Standard, absolute or against a base URL.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/host.h"
#include "platform/url/url_error.h"

namespace qv::url {

class Url {
 public:
  // Surrounding C0 controls and spaces are trimmed and tabs/newlines removed first.
  static std::expected<Url, UrlError> parse(std::string_view input);
  // As parse, a relative reference resolved against `base` (whose scheme must not be file).
  static std::expected<Url, UrlError> parse(std::string_view input, const Url& base);

  // URL API accessors; each returns what the standard's getter of that name returns.
  std::string href() const;
  std::string origin() const;  // "null" for an opaque origin
  std::string protocol() const { return scheme_ + ":"; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  std::string host() const;
  std::string hostname() const { return host_ ? host_->text : std::string(); }
  std::string port() const { return port_ ? std::to_string(*port_) : std::string(); }
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  // Record access: an empty search and no search differ here, unlike in search().
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  const std::optional<Host>& host_record() const { return host_; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  // The port, or the scheme's default port when none is written.
  std::optional<std::uint16_t> effective_port() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // URL API setters; each does nothing where the standard says so (pathname of an opaque path).
  void set_pathname(std::string_view value);
  void set_search(std::string_view value);  // "" removes the query
  void set_hash(std::string_view value);    // "" removes the fragment

  // Same scheme, host and port, and both origins are tuples (not opaque).
  bool same_origin(const Url& other) const;

 private:
  friend class Parser;
  void strip_opaque_path_spaces();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;           // used when opaque_path_ is empty
  std::optional<std::string> opaque_path_;  // for "mailto:x" and the like
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme, if it has one (file has none).
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace qv::url
