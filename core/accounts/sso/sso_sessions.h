// The IAM Identity Center sign-in sessions of this process: the in-memory tokens of each start
// URL and the credential store that keeps their refresh tokens between runs.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/async_mutex.h"
#include "base/async/clock.h"
#include "core/accounts/secrets/secret_store.h"
#include "core/errors/core_error.h"

namespace qv::aws::http {
class HttpClient;
}

namespace qv::accounts {

// The public OIDC client that obtained a session's tokens; the secret is wiped when it goes.
struct SsoClientRegistration {
  std::string client_id;
  std::string client_secret;
  SsoClientRegistration() = default;
  SsoClientRegistration(std::string id, std::string secret)
      : client_id(std::move(id)), client_secret(std::move(secret)) {}
  SsoClientRegistration(const SsoClientRegistration&) = default;
  SsoClientRegistration& operator=(const SsoClientRegistration&) = default;
  ~SsoClientRegistration();
};

// One session. Both tokens are wiped when the value goes.
struct SsoToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<SsoClientRegistration> registration;
  std::chrono::system_clock::time_point expires_at;
  SsoToken() = default;
  SsoToken(const SsoToken&) = default;
  SsoToken& operator=(const SsoToken&) = default;
  ~SsoToken();
};

// A token is fresh while more than two minutes of it are left.
bool sso_token_fresh(const SsoToken& token, std::chrono::system_clock::time_point now);

// "SsoToken { expires_in_secs: N, refreshable: B }": no secret, never a negative count.
std::string sso_token_debug(const SsoToken& token, std::chrono::system_clock::time_point now);

// Replacements of the regional OIDC and portal endpoints (tests point them at loopback).
struct SsoEndpoints {
  std::optional<std::string> oidc;
  std::optional<std::string> portal;
};

// Where the AWS CLI's sign-in cache is looked for: $AWS_SSO_CACHE_DIR or ~/.aws/sso/cache, a
// configured directory, or nowhere.
struct CliCachePlatformDefault {};
struct CliCacheExplicit {
  std::string directory;
};
struct CliCacheDisabled {};
using CliCacheLocation = std::variant<CliCachePlatformDefault, CliCacheExplicit, CliCacheDisabled>;

class SsoSessions {
 public:
  // A null clock is the system's.
  SsoSessions(std::shared_ptr<SecretStore> store, SsoEndpoints endpoints, std::shared_ptr<aws::http::HttpClient> http,
              CliCacheLocation cache = CliCachePlatformDefault{}, std::shared_ptr<async::Clock> clock = nullptr);
  SsoSessions(const SsoSessions&) = delete;
  SsoSessions& operator=(const SsoSessions&) = delete;

  const std::shared_ptr<SecretStore>& store() const { return store_; }
  const SsoEndpoints& endpoints() const { return endpoints_; }
  // Carries every request to the IAM Identity Center services.
  const std::shared_ptr<aws::http::HttpClient>& http() const { return http_; }
  const CliCacheLocation& cache() const { return cache_; }
  const std::shared_ptr<async::Clock>& clock() const { return clock_; }
  std::chrono::system_clock::time_point wall_now() const { return clock_->wall_now(); }

  // The lock that makes the renewal of one start URL's session single-flight.
  std::shared_ptr<async::AsyncMutex> renewal_lock(std::string_view start_url);

  // A copy of the session's token when it is fresh at `now`.
  std::optional<SsoToken> fresh_token(std::string_view start_url, std::chrono::system_clock::time_point now) const;

  // The store, the endpoints and each known session, without a secret.
  std::string debug_string() const;

 private:
  friend void remember_sso_token(SsoSessions& sessions, std::string start_url, SsoToken token);
  friend void forget_sso_session(SsoSessions& sessions, std::string_view start_url);
  friend bool forget_sso_token_if(SsoSessions& sessions, std::string_view start_url, std::string_view access_token);

  std::shared_ptr<SecretStore> store_;
  SsoEndpoints endpoints_;
  std::shared_ptr<aws::http::HttpClient> http_;
  CliCacheLocation cache_;
  std::shared_ptr<async::Clock> clock_;
  mutable std::mutex tokens_mutex_;
  std::map<std::string, SsoToken, std::less<>> tokens_;
  std::mutex renewal_mutex_;
  std::map<std::string, std::shared_ptr<async::AsyncMutex>, std::less<>> renewals_;
};

// The credential-store key of a session: "sso:" and 32 hex digits of the SHA-256 digest of its
// start URL, byte for byte.
std::string sso_session_key(std::string_view start_url);

// Inserts or replaces the session of `start_url`.
void remember_sso_token(SsoSessions& sessions, std::string start_url, SsoToken token);
// Drops the in-memory tokens of one session; an unknown start URL changes nothing.
void forget_sso_session(SsoSessions& sessions, std::string_view start_url);
// Drops the session's in-memory token only while it still holds `access_token`; answers
// whether it did.
bool forget_sso_token_if(SsoSessions& sessions, std::string_view start_url, std::string_view access_token);

// Writes the refresh token and registration of `token` to the credential store under the
// session's key, when it has both; logs the outcome and never fails.
boost::asio::awaitable<void> persist_sso_refresh_token(std::shared_ptr<SsoSessions> sessions, std::string start_url,
                                                       SsoToken token);

// An access token of the session of `start_url` that stays valid for more than two minutes, or
// ExpiredToken when the user must sign in again: from memory, else renewed with the refresh
// token of the credential store, else from the AWS CLI's sign-in cache. Renewals of one start
// URL run one at a time, and a caller that waited finds the winner's token in memory.
// `sso_region` reaches the OIDC service when a session is renewed.
boost::asio::awaitable<std::expected<SsoToken, CoreError>> sso_session_token(std::shared_ptr<SsoSessions> sessions,
                                                                             std::string start_url,
                                                                             std::string sso_region);

// Deletes the session's credential-store entry and forgets its tokens. A failed delete of an
// entry that could not be shown to exist is only logged.
boost::asio::awaitable<std::expected<void, SecretStoreError>> delete_sso_session(std::shared_ptr<SsoSessions> sessions,
                                                                                 std::string start_url);

}  // namespace qv::accounts
