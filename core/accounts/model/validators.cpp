/*
 * Judges account fields one at a time and returns either an owned copy of the accepted text or an
 * invalid-input error that names the field. The rules are built from a few byte-level helpers: an
 * ASCII whitelist, a control-character scan and a UTF-8 character count. Optional fields pass
 * through when absent. The endpoint rule is the longest: it screens the typed text, parses it,
 * judges the parts, and finally runs the same check that later uses run.
 */
#include "core/accounts/model/validators.h"

#include <algorithm>

#include "base/text/unicode_space.h"
#include "core/accounts/model/endpoint_check.h"
#include "platform/url/url.h"

namespace qv::accounts {
namespace {

// The bare std::unexpected converts to any std::expected with a CoreError, so validators with
// different value types can all return it directly.
std::unexpected<CoreError> refuse(std::string_view field, std::string_view message) {
  return std::unexpected(CoreError::invalid_input(std::string(field), std::string(message)));
}

// Tests ASCII ranges only, whatever the locale. Bytes from 0x80 up fail, so non-ASCII letters are
// refused wherever this whitelist is used.
bool is_letter_or_digit(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Every byte is an ASCII letter, a digit or one of `extra`.
bool only_letters_digits_and(std::string_view text, std::string_view extra) {
  // Empty text passes this loop, so each caller needs its own length test.
  for (char c : text) {
    if (!is_letter_or_digit(static_cast<unsigned char>(c)) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// U+0000..U+001F, U+007F and U+0080..U+009F (the last are C2 80..C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The bound on i + 1 keeps a C2 in last place from reading past the view. C2 85 (U+0085) is
    // caught here, while C2 A0 (a no-break space) and C3 A9 (é) pass.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts as one. It relies on the text being UTF-8.
std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

constexpr std::string_view kUrlField = "endpoint.url";

}  // namespace

// The limit applies after trimming and counts characters, not bytes: 128 two-byte letters take 256
// bytes and still pass.
std::expected<std::string, CoreError> validate_display_name(std::string_view name) {
  const std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return refuse("displayName", "Enter a name for this account.");
  if (count_scalars(trimmed) > 128) return refuse("displayName", "The name is too long (128 characters maximum).");
  if (has_control_character(trimmed))
    return refuse("displayName", "The name contains characters that are not allowed.");
  return std::string(trimmed);
}

std::expected<std::string, CoreError> validate_aws_region(std::string_view region) {
  // The empty test must come first, because front() and back() are undefined on an empty view.
  // "us-east-1" passes; "us-east-" and "US-east-1" do not. Nothing is trimmed, so a leading space
  // is refused too.
  const bool ok = !region.empty() && region.size() <= 32 && region.front() != '-' && region.back() != '-' &&
                  std::all_of(region.begin(), region.end(),
                              [](char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
  if (!ok) return refuse("region", "That is not a valid AWS region name.");
  return std::string(region);
}

std::expected<std::optional<std::string>, CoreError> validate_optional_region(
    const std::optional<std::string>& region) {
  // Absent is a valid answer, but a present empty string goes on to validate_aws_region and is
  // refused.
  if (!region) return std::optional<std::string>();
  auto valid = validate_aws_region(*region);
  if (!valid) return std::unexpected(std::move(valid.error()));
  return std::optional<std::string>(std::move(*valid));
}

std::expected<std::uint32_t, CoreError> validate_role_duration(std::optional<std::uint32_t> seconds) {
  if (!seconds) return 3600u;
  // Both bounds are accepted: 900 is 15 × 60 and 43200 is 12 × 3600, so 899 and 43201 are the
  // nearest refused values.
  if (*seconds < 900 || *seconds > 43200)
    return refuse("durationSeconds", "A role session lasts between 15 minutes and 12 hours.");
  return *seconds;
}

// Looks for the marks of a role ARN rather than splitting it into parts. The partition is left
// open, so text beginning "arn:aws-cn:iam:" can pass as well as "arn:aws:iam:".
std::expected<std::string, CoreError> validate_role_arn(std::string_view arn) {
  const bool ok = arn.size() >= 4 && arn.size() <= 2048 && arn.starts_with("arn:") &&
                  arn.find(":iam:") != std::string_view::npos && arn.find(":role/") != std::string_view::npos &&
                  !has_control_character(arn);
  if (!ok) return refuse("roleArn", "That is not an IAM role ARN (arn:aws:iam::<account>:role/<name>).");
  return std::string(arn);
}

std::expected<std::string, CoreError> validate_role_session_name(std::string_view name) {
  // The length is counted in bytes, which equals characters here because the whitelist admits only
  // ASCII.
  if (name.size() < 2 || name.size() > 64 || !only_letters_digits_and(name, "+=,.@-_"))
    return refuse("roleSessionName", "A role session name is 2\u201364 characters of letters, digits and +=,.@-_.");
  return std::string(name);
}

std::expected<std::string, CoreError> validate_role_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || !only_letters_digits_and(name, "+=,.@-_"))
    return refuse("roleName", "That is not a valid IAM role name.");
  return std::string(name);
}

// The id stays text so that leading zeros survive: "000123456789" is returned with all 12 digits.
std::expected<std::string, CoreError> validate_account_id(std::string_view id) {
  if (id.size() != 12 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return refuse("accountId", "An AWS account ID is exactly 12 digits.");
  return std::string(id);
}

// Only an absent id means "none"; a present empty one fails the two-character minimum.
std::expected<std::optional<std::string>, CoreError> validate_external_id(const std::optional<std::string>& id) {
  if (!id) return std::optional<std::string>();
  // "_" is allowed: the service accepts it in external ids.
  if (id->size() < 2 || id->size() > 1224 || !only_letters_digits_and(*id, "+=,.@:/-_"))
    return refuse("externalId", "An external ID is 2\u20131224 characters of letters, digits and _+=,.@:/-.");
  return id;
}

std::expected<std::optional<std::string>, CoreError> validate_mfa_serial(const std::optional<std::string>& serial) {
  if (!serial) return std::optional<std::string>();
  // The set includes ':' and '/', so both a plain device serial and an ARN ending in "mfa/name"
  // fit.
  if (serial->empty() || serial->size() > 256 || has_control_character(*serial) ||
      !only_letters_digits_and(*serial, "+,-./:=@_"))
    return refuse("mfaSerial", "That is not a valid MFA device serial number or ARN.");
  return serial;
}

// Square brackets delimit section headers in AWS profile files, so a name containing one could not
// be written there unambiguously. Inner spaces and non-ASCII letters are allowed; the 128 limit
// counts bytes.
std::expected<std::string, CoreError> validate_profile_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || has_control_character(name) ||
      name.find_first_of("[]") != std::string_view::npos)
    return refuse("profileName", "That is not a valid profile name.");
  return std::string(name);
}

std::expected<std::string, CoreError> validate_access_key_id(std::string_view id, bool custom_endpoint) {
  const std::string_view trimmed = trim_unicode_space(id);
  // The custom-endpoint rule is looser in both length and alphabet: "minioadmin" has 10
  // characters, so it passes here but falls short of the 16 required below. The empty extra set
  // below leaves only letters and digits.
  if (custom_endpoint) {
    if (trimmed.size() < 3 || trimmed.size() > 128 || !only_letters_digits_and(trimmed, "-._~"))
      return refuse("credentials.accessKeyId", "An access key ID is 3 to 128 characters of letters, digits and -._~.");
  } else if (trimmed.size() < 16 || trimmed.size() > 128 || !only_letters_digits_and(trimmed, "")) {
    return refuse("credentials.accessKeyId", "An access key ID is 16 to 128 letters and digits.");
  }
  return std::string(trimmed);
}

// The length is measured after trimming, and the refusal text repeats no part of the key.
std::expected<std::string, CoreError> validate_secret_access_key(std::string_view key) {
  const std::string_view trimmed = trim_unicode_space(key);
  if (trimmed.empty() || trimmed.size() > 256 || has_control_character(trimmed))
    return refuse("credentials.secretAccessKey", "That is not a valid secret access key.");
  return std::string(trimmed);
}

std::expected<std::optional<std::string>, CoreError> validate_session_token(const std::optional<std::string>& token) {
  if (!token) return std::optional<std::string>();
  const std::string_view trimmed = trim_unicode_space(*token);
  // A blank token becomes absent instead of an error, unlike an empty region or external ID, so a
  // form field left blank does not turn into an empty token.
  if (trimmed.empty()) return std::optional<std::string>();
  if (trimmed.size() > 4096 || has_control_character(trimmed))
    return refuse("credentials.sessionToken", "That is not a valid session token.");
  return std::optional<std::string>(std::string(trimmed));
}

namespace {

// The authority must be sent as typed: no %-escapes and nothing beyond ASCII, which the parser
// would decode or turn into another name.
bool typed_host_is_plain(std::string_view url) {
  const std::size_t sep = url.find("://");
  // Text without "://" is let through here; the parser and the scheme test that follow decide on
  // it.
  if (sep == std::string_view::npos) return true;
  std::string_view authority = url.substr(sep + 3);
  // Cuts at the first '/', '?' or '#', so a '%' in the path is not looked at. With none of them
  // present, find_first_of gives npos and the whole rest is taken.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  for (char c : authority) {
    if (c == '%' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::expected<std::optional<EndpointConfig>, CoreError> validate_account_endpoint(
    const std::optional<EndpointConfig>& endpoint) {
  if (!endpoint) return std::optional<EndpointConfig>();
  // The parser drops tabs and line breaks and decodes the host; requests would then go to a host
  // other than the one stored, so such text is refused as typed.
  if (has_control_character(endpoint->url))
    return refuse(kUrlField, "An endpoint URL must not contain spaces, backslashes or control characters.");
  if (!typed_host_is_plain(endpoint->url)) return refuse(kUrlField, "That is not a valid URL.");
  // The parsed form serves only to judge the URL; what gets stored is the typed text, not the
  // parser's rewriting of it.
  auto parsed = url::Url::parse(endpoint->url);
  if (!parsed) return refuse(kUrlField, "That is not a valid URL.");
  const auto& host = parsed->host_record();
  // Has to precede the scheme test, which dereferences the host to see whether it is local.
  if (!host || host->kind == url::HostKind::kEmpty) return refuse(kUrlField, "The endpoint URL has no host name.");
  if (parsed->scheme() == "http") {
    if (!url::is_local_host(*host))
      return refuse(kUrlField, "A plain http endpoint is only allowed for localhost. Use https.");
  } else if (parsed->scheme() != "https") {
    return refuse(kUrlField, "An endpoint URL must start with https:// (or http:// for localhost).");
  }
  if (!parsed->username().empty() || !parsed->password().empty())
    return refuse(kUrlField, "The endpoint URL must not contain a user name or password.");
  if (parsed->query() || parsed->fragment())
    return refuse(kUrlField, "The endpoint URL must not contain a query string or fragment.");
  // A view into endpoint->url: slashes are dropped without copying, and a URL typed with two
  // trailing slashes loses both. The owned copy is made only once the final check has passed.
  std::string_view text = endpoint->url;
  while (text.ends_with('/')) text.remove_suffix(1);
  // The stored text must also pass the check every later use makes, or each request of the
  // account would be refused.
  if (auto usable = check_endpoint_url(text); !usable) return std::unexpected(std::move(usable.error()));
  return std::optional<EndpointConfig>(EndpointConfig{std::string(text), endpoint->force_path_style});
}

}  // namespace qv::accounts
