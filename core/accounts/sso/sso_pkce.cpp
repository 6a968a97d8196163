/*
 * Makes the random tokens, the PKCE challenge and the authorisation URL of a browser sign-in, and
 * vets the URLs that reach it as text. The functions keep no state. A verifier goes through
 * pkce_code_challenge, and the result is what sso_authorize_url takes as its challenge. Input that
 * cannot be used comes back as an error or an empty optional.
 */
#include "core/accounts/sso/sso_pkce.h"

#include <openssl/rand.h>

#include <array>

#include "platform/aws/sso/sso_client_config.h"
#include "platform/crypto/crypto.h"
#include "platform/url/form_urlencoded.h"
#include "platform/url/url.h"

namespace qv::accounts {

std::expected<std::string, CoreError> random_url_token() {
  aws::SecretArray<32> bytes;
  // OpenSSL reports success with exactly 1, so both 0 and -1 end here and no token is made from a
  // buffer that was not filled.
  if (RAND_bytes(bytes.bytes.data(), static_cast<int>(bytes.bytes.size())) != 1) {
    return std::unexpected(CoreError::internal("The system random number generator is unavailable."));
  }
  return aws::base64url_nopad(bytes.bytes);
}

std::string pkce_code_challenge(std::string_view code_verifier) {
  return aws::base64url_nopad(aws::sha256(code_verifier));
}

std::expected<std::string, CoreError> sso_authorize_url(const std::optional<std::string>& oidc_override,
                                                        std::string_view sso_region, std::string_view client_id,
                                                        std::string_view redirect_uri, std::string_view state,
                                                        std::string_view code_challenge) {
  // The override wins over the origin of the region, and the path set below replaces whatever path
  // it carries.
  const std::string base = oidc_override ? *oidc_override : aws::sso::oidc_origin(sso_region);
  auto url = url::Url::parse(base);
  if (!url) return std::unexpected(CoreError::internal("The SSO endpoint is not a valid URL."));
  url->set_pathname("/authorize");
  // S256 has to agree with the hashing in pkce_code_challenge: with another method named here the
  // service would reject the verifier when the code is redeemed.
  url::append_query_pairs(*url, {{"response_type", "code"},
                                 {"client_id", std::string(client_id)},
                                 {"redirect_uri", std::string(redirect_uri)},
                                 {"state", std::string(state)},
                                 {"code_challenge", std::string(code_challenge)},
                                 {"code_challenge_method", "S256"},
                                 {"scopes", "sso:account:access"}});
  return url->href();
}

std::expected<std::string, CoreError> validate_sso_start_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(CoreError::invalid_input("startUrl", "That is not a valid URL."));
  if (parsed->scheme() != "https")
    return std::unexpected(CoreError::invalid_input("startUrl", "An IAM Identity Center start URL must use https."));
  // The record is tested before its text is read, because a URL can parse without having a host.
  if (!parsed->host_record() || parsed->host_record()->text.empty())
    return std::unexpected(CoreError::invalid_input("startUrl", "The start URL has no host name."));
  // It is stored in accounts.json in plain text.
  if (!parsed->username().empty() || !parsed->password().empty())
    return std::unexpected(CoreError::invalid_input("startUrl", "A start URL cannot hold a user name or password."));
  return parsed->href();
}

std::optional<std::string> sso_verification_url(std::string_view text, bool loopback_http) {
  auto parsed = url::Url::parse(text);
  if (!parsed || !parsed->host_record() || parsed->host_record()->text.empty()) return std::nullopt;
  const std::string host = parsed->hostname();
  const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
  // Plain http needs both the flag and one of the three hosts, compared as whole texts, so another
  // 127.x address is refused even with the flag. With https the host does not matter.
  if (parsed->scheme() != "https" && !(loopback_http && parsed->scheme() == "http" && loopback)) return std::nullopt;
  return parsed->href();
}

bool same_sso_start_url(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // From here on a is the longer text. For a host named x the two forms have 10 and 9 characters
  // and pass the tests below; different texts of equal length fail on the size.
  if (a.size() < b.size()) std::swap(a, b);
  // Only the empty path and "/" are the same: "…/start" and "…/start/" stay different URLs.
  const std::size_t authority = b.find("://");
  // npos is ruled out first, since adding 3 to it would wrap round and start the search at index
  // 2.
  return authority != std::string_view::npos && b.find_first_of("/?#", authority + 3) == std::string_view::npos &&
         a.size() == b.size() + 1 && a.back() == '/' && a.starts_with(b);
}

std::int64_t epoch_millis(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  if (since.count() < 0) return 0;
  // The division drops the remainder: 1'999'999 ns become 1 ms.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Nanosecond ticks already fit 64 bits, so whole milliseconds always do too.
  return ns / 1'000'000;
}

}  // namespace qv::accounts
