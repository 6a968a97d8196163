/*
 * Keeps the sign-in sessions of the process in a map from start URL to token and answers from it
 * while a token is fresh. Sign-in puts tokens in with remember_sso_token, sso_session_token reads
 * copies out, and delete_sso_session removes both the credential-store entry and the token in
 * memory. Access to the map goes through tokens_mutex_, which is not held across a co_await or a
 * call to the store.
 */
#include "core/accounts/sso_sessions.h"

#include "core/accounts/credential_store_read.h"
#include "core/service/blocking.h"
#include "core/log/log.h"
#include "platform/aws/crypto.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kSsoSessionsTarget = "quorvane_core::accounts::sso";
constexpr auto kFreshMargin = std::chrono::seconds(120);

std::string optional_debug(const std::optional<std::string>& text) {
  return text ? "Some(\"" + *text + "\")" : "None";
}

}  // namespace

SsoClientRegistration::~SsoClientRegistration() { wipe_secret_text(client_secret); }

// The client secret inside `registration` is wiped by that type's own destructor.
SsoToken::~SsoToken() {
  wipe_secret_text(access_token);
  if (refresh_token) wipe_secret_text(*refresh_token);
}

bool sso_token_fresh(const SsoToken& token, std::chrono::system_clock::time_point now) {
  // The comparison is strict: with 121 seconds left a token is fresh, with exactly 120 it is not.
  return token.expires_at - now > kFreshMargin;
}

std::string sso_token_debug(const SsoToken& token, std::chrono::system_clock::time_point now) {
  // Rounds down, so 59.9 seconds show as 59, and half a second past the expiry gives -1, which is
  // then shown as 0.
  const auto left = std::chrono::floor<std::chrono::seconds>(token.expires_at - now).count();
  return "SsoToken { expires_in_secs: " + std::to_string(left > 0 ? left : 0) +
         ", refreshable: " + (token.refresh_token ? "true" : "false") + " }";
}

SsoSessions::SsoSessions(std::shared_ptr<SecretStore> store, SsoEndpoints endpoints,
                         std::shared_ptr<aws::http::HttpClient> http)
    : store_(std::move(store)), endpoints_(std::move(endpoints)), http_(std::move(http)) {}

// Returns a copy made under the lock, so the caller's token stays valid when the session is
// replaced or forgotten. An unknown session and a stale one both give nullopt, and the stale one
// stays in the map.
std::optional<SsoToken> SsoSessions::fresh_token(std::string_view start_url,
                                                 std::chrono::system_clock::time_point now) const {
  std::lock_guard lock(tokens_mutex_);
  auto it = tokens_.find(start_url);
  if (it == tokens_.end() || !sso_token_fresh(it->second, now)) return std::nullopt;
  return it->second;
}

std::string SsoSessions::debug_string() const {
  const auto now = std::chrono::system_clock::now();
  std::string out = "SsoSessions { tokens: {";
  {
    // The lock covers just the walk over the map and is released before the store is asked for its
    // own text.
    std::lock_guard lock(tokens_mutex_);
    bool first = true;
    for (const auto& [url, token] : tokens_) {
      out += first ? " \"" : ", \"";
      out += url + "\": " + sso_token_debug(token, now);
      first = false;
    }
  }
  out += " }, store: " + (store_ ? store_->debug_form() : std::string("None"));
  out += ", endpoints: SsoEndpoints { oidc: " + optional_debug(endpoints_.oidc) +
         ", portal: " + optional_debug(endpoints_.portal) + " } }";
  return out;
}

std::string sso_session_key(std::string_view start_url) {
  const aws::Sha256Digest digest = aws::sha256(start_url);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key = "sso:";
  // Half of the 32-byte digest is used, two digits a byte, high half first: a byte 0xA7 adds "a7",
  // and the whole key has 4 + 32 = 36 characters. Changing this would leave entries already stored
  // under the old keys unfound.
  for (std::size_t i = 0; i < 16; ++i) {
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 0x0F];
  }
  return key;
}

void remember_sso_token(SsoSessions& sessions, std::string start_url, SsoToken token) {
  std::lock_guard lock(sessions.tokens_mutex_);
  sessions.tokens_.insert_or_assign(std::move(start_url), std::move(token));
}

void forget_sso_session(SsoSessions& sessions, std::string_view start_url) {
  std::lock_guard lock(sessions.tokens_mutex_);
  if (auto it = sessions.tokens_.find(start_url); it != sessions.tokens_.end()) sessions.tokens_.erase(it);
}

boost::asio::awaitable<std::expected<SsoToken, CoreError>> sso_session_token(std::shared_ptr<SsoSessions> sessions,
                                                                            std::string start_url,
                                                                            std::string /*sso_region*/) {
  // Only a session held in memory answers here; a stale or unknown one needs a new sign-in.
  if (auto token = sessions->fresh_token(start_url, std::chrono::system_clock::now())) co_return std::move(*token);
  co_return std::unexpected(CoreError::expired_token("The IAM Identity Center session has expired. Sign in again."));
}

boost::asio::awaitable<std::expected<void, SecretStoreError>> delete_sso_session(std::shared_ptr<SsoSessions> sessions,
                                                                                std::string start_url) {
  const std::string key = sso_session_key(start_url);
  std::shared_ptr<SecretStore> store = sessions->store();
  // The closure holds its own copies of the store pointer and the key, so it does not depend on
  // this frame while it runs as a blocking task. A failed read and a missing entry both answer
  // false.
  auto get = [store, key]() -> bool {
    auto found = store->get(key);
    return found && found->has_value();  // the blob read here wipes itself when it goes
  };
  auto shown = co_await run_blocking_task(std::move(get));
  const bool entry_shown = shown && *shown;
  // The delete is tried even when the read showed no entry, since a failed read does not prove
  // there is none.
  auto remove = remove_secret_from_store(store, key);
  auto deleted = co_await std::move(remove);
  // The tokens in memory go whatever the delete answered, so even a failed sign-out stops serving
  // them from here.
  forget_sso_session(*sessions, start_url);
  // A failed delete is returned to the caller when the entry was seen to exist; otherwise it is
  // logged below and counts as success.
  if (deleted || entry_shown) co_return deleted;
  QV_WARN(kSsoSessionsTarget, "the credential store would not delete an SSO entry it cannot show exists",
          log::display("e", std::string(secret_store_error_display(deleted.error()))));
  co_return std::expected<void, SecretStoreError>{};
}

}  // namespace qv::accounts
