/*
 * Keeps the access tokens of sign-in sessions in memory, one per start URL, and renews them when
 * they run low. sso_session_token is the way in: it tries memory, then the refresh token in the
 * credential store, then the token cache, and reports an expired session when all three fail. One
 * plain mutex guards the token map and another the map of renewal locks; both are held only for
 * short map work and not across an await. The renewal locks are asynchronous and are held for a
 * whole renewal. Store access goes through blocking tasks, so it does not stall the coroutines.
 */
#include "core/accounts/sso/sso_sessions.h"

#include "core/accounts/model/aws_call_failure.h"
#include "core/accounts/secrets/credential_store_read.h"
#include "core/accounts/sso/sso_cli_cache.h"
#include "core/accounts/sso/sso_clients.h"
#include "core/accounts/sso/sso_log.h"
#include "core/accounts/sso/sso_tokens.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "platform/crypto/crypto.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kSsoSessionsTarget = kSsoLogTarget;
// A token counts as stale this long before it expires, which leaves time for the request that is
// about to use it.
constexpr auto kFreshMargin = std::chrono::seconds(120);

std::string optional_debug(const std::optional<std::string>& text) { return text ? "Some(\"" + *text + "\")" : "None"; }

}  // namespace

SsoClientRegistration::~SsoClientRegistration() { wipe_secret_text(client_secret); }

// Each copy of a token wipes its own texts, so copies handed out by value clean up after
// themselves.
SsoToken::~SsoToken() {
  wipe_secret_text(access_token);
  if (refresh_token) wipe_secret_text(*refresh_token);
}

bool sso_token_fresh(const SsoToken& token, std::chrono::system_clock::time_point now) {
  // The comparison is strict: with exactly 120 s left the token is already stale, with 121 s it is
  // fresh. An expired token gives a negative difference and is stale as well.
  return token.expires_at - now > kFreshMargin;
}

std::string sso_token_debug(const SsoToken& token, std::chrono::system_clock::time_point now) {
  // Rounds down, so 90.9 s show as 90, and a time already past shows as 0. Only the time left and
  // the presence of a refresh token are printed, never the token texts.
  const auto left = std::chrono::floor<std::chrono::seconds>(token.expires_at - now).count();
  return "SsoToken { expires_in_secs: " + std::to_string(left > 0 ? left : 0) +
         ", refreshable: " + (token.refresh_token ? "true" : "false") + " }";
}

SsoSessions::SsoSessions(std::shared_ptr<SecretStore> store, SsoEndpoints endpoints,
                         std::shared_ptr<aws::http::HttpClient> http, CliCacheLocation cache,
                         std::shared_ptr<async::Clock> clock)
    : store_(std::move(store)),
      endpoints_(std::move(endpoints)),
      http_(std::move(http)),
      cache_(std::move(cache)),
      clock_(clock ? std::move(clock) : std::make_shared<async::SystemClock>()) {}

// Returns the one lock that callers with this start URL share, creating it on first use. The
// shared pointer lets a caller wait on it after renewal_mutex_ has been released; waiting under
// that mutex would block renewals of other start URLs.
std::shared_ptr<async::AsyncMutex> SsoSessions::renewal_lock(std::string_view start_url) {
  std::lock_guard lock(renewal_mutex_);
  auto it = renewals_.find(start_url);
  if (it == renewals_.end())
    it = renewals_.emplace(std::string(start_url), std::make_shared<async::AsyncMutex>()).first;
  return it->second;
}

std::optional<SsoToken> SsoSessions::fresh_token(std::string_view start_url,
                                                 std::chrono::system_clock::time_point now) const {
  std::lock_guard lock(tokens_mutex_);
  auto it = tokens_.find(start_url);
  if (it == tokens_.end() || !sso_token_fresh(it->second, now)) return std::nullopt;
  // A copy is returned because the map entry may be replaced or erased as soon as the mutex is
  // released. A stale entry stays in the map until then.
  return it->second;
}

std::string SsoSessions::debug_string() const {
  const auto now = std::chrono::system_clock::now();
  std::string out = "SsoSessions { tokens: {";
  {
    std::lock_guard lock(tokens_mutex_);
    bool first = true;
    for (const auto& [url, token] : tokens_) {
      // The separator depends on the position: a space before the first entry, a comma before
      // later ones.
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
  // Half of the 32 digest bytes are used, two hex digits each, so a key has 4 + 32 = 36
  // characters; a byte 0x3F adds "3f". The text is hashed as given, so two spellings of one URL,
  // with and without a final "/", lead to different entries.
  for (std::size_t i = 0; i < 16; ++i) {
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 0x0F];
  }
  return key;
}

void remember_sso_token(SsoSessions& sessions, std::string start_url, SsoToken token) {
  std::lock_guard lock(sessions.tokens_mutex_);
  // Replaces an older token of the same start URL, which keeps the map at one token per URL.
  sessions.tokens_.insert_or_assign(std::move(start_url), std::move(token));
}

void forget_sso_session(SsoSessions& sessions, std::string_view start_url) {
  std::lock_guard lock(sessions.tokens_mutex_);
  if (auto it = sessions.tokens_.find(start_url); it != sessions.tokens_.end()) sessions.tokens_.erase(it);
}

bool forget_sso_token_if(SsoSessions& sessions, std::string_view start_url, std::string_view access_token) {
  std::lock_guard lock(sessions.tokens_mutex_);
  auto it = sessions.tokens_.find(start_url);
  // Comparing and erasing happen under one lock. Otherwise a token renewed between the two steps
  // could be erased in place of the refused one.
  if (it == sessions.tokens_.end() || it->second.access_token != access_token) return false;
  sessions.tokens_.erase(it);
  return true;
}

namespace {

// A refresh token and the registration that may redeem it, as the credential store holds them.
struct StoredSsoSession {
  std::string refresh_token;
  SsoClientRegistration registration;
  // The registration wipes its secret in its own destructor, so only the refresh token is left to
  // wipe here.
  ~StoredSsoSession() { aws::wipe(refresh_token); }
};

boost::asio::awaitable<std::optional<StoredSsoSession>> load_stored_sso_session(std::shared_ptr<SsoSessions> sessions,
                                                                                std::string start_url) {
  // The lambda owns the store pointer and the key, because it runs as a blocking task and must not
  // lean on this coroutine's locals.
  auto read = [store = sessions->store(), key = sso_session_key(start_url)]() -> std::optional<StoredSsoSession> {
    auto found = store->get(key);
    // Whatever the failure, and an entry without all three texts, count as no entry.
    if (!found || !*found) return std::nullopt;
    const SecretBlob& blob = **found;
    if (!blob.sso_refresh_token || !blob.sso_client_id || !blob.sso_client_secret) return std::nullopt;
    StoredSsoSession out;
    out.refresh_token = *blob.sso_refresh_token;
    out.registration = SsoClientRegistration(*blob.sso_client_id, *blob.sso_client_secret);
    return out;
  };
  auto pending = run_blocking_task(std::move(read));
  auto done = co_await std::move(pending);
  // A task that did not complete also counts as no entry, and the caller goes on to the token
  // cache.
  if (!done) co_return std::nullopt;
  co_return std::move(*done);
}

// Redeems the stored refresh token for a new access token. `stored` is a reference and has to
// outlive the await; sso_session_token keeps it in its frame and calls this with the renewal lock
// held.
boost::asio::awaitable<std::expected<SsoToken, CoreError>> refresh_sso_token(std::shared_ptr<SsoSessions> sessions,
                                                                             std::string start_url,
                                                                             std::string sso_region,
                                                                             const StoredSsoSession& stored) {
  aws::AwsClient oidc = sso_oidc_client(*sessions, std::move(sso_region));
  const CreateTokenGrant grant = RefreshTokenGrant{stored.refresh_token};
  auto call = sso_create_token(oidc, stored.registration, grant);
  auto answer = co_await std::move(call);
  if (!answer) co_return std::unexpected(map_aws_sdk_error(answer.error(), {}));
  auto token = check_token_answer(*answer, stored.registration, stored.refresh_token, sessions->wall_now());
  if (!token) co_return std::unexpected(std::move(token.error()));
  // Memory comes before the store, so the new token is usable even when it cannot be saved. Saving
  // matters because a rotating service refuses the old refresh token next time.
  remember_sso_token(*sessions, start_url, *token);
  auto persisting = persist_sso_refresh_token(sessions, start_url, *token);
  co_await std::move(persisting);
  QV_INFO(kSsoSessionsTarget, "refreshed the IAM Identity Center session");
  co_return std::move(*token);
}

CoreError sso_session_expired() {
  return CoreError::expired_token("The IAM Identity Center session has expired. Sign in again.");
}

}  // namespace

boost::asio::awaitable<void> persist_sso_refresh_token(std::shared_ptr<SsoSessions> sessions, std::string start_url,
                                                       SsoToken token) {
  // Without both parts there is nothing that could be redeemed later, so the store is left as it
  // was. The load side likewise ignores an entry that lacks one of the three texts.
  if (!token.refresh_token || !token.registration) co_return;
  SecretBlob blob;
  blob.sso_refresh_token = *token.refresh_token;
  blob.sso_client_id = token.registration->client_id;
  blob.sso_client_secret = token.registration->client_secret;
  std::shared_ptr<SecretStore> store = sessions->store();
  const std::string backend(store->kind());
  auto put = [store, key = sso_session_key(start_url), blob = std::move(blob)]() { return store->put(key, blob); };
  auto pending = run_blocking_task(std::move(put));
  auto done = co_await std::move(pending);
  // The outer result tells whether the task ran, the inner one whether the store took the entry.
  // Neither failure reaches the caller: they are only logged, and the token in memory stays valid.
  if (!done) {
    QV_WARN(kSsoSessionsTarget, "the credential store task did not complete");
  } else if (*done) {
    QV_INFO(kSsoSessionsTarget, "stored the SSO refresh token", log::field("backend", backend));
  } else if (done->error() == SecretStoreError::Unavailable || done->error() == SecretStoreError::Rejected) {
    QV_WARN(kSsoSessionsTarget,
            "no OS credential store: the SSO session is kept in memory for this session only and nothing was "
            "written to disk",
            log::field("backend", backend));
  } else {
    QV_WARN(kSsoSessionsTarget, "could not store the SSO refresh token",
            log::display("error", std::string(secret_store_error_display(done->error()))));
  }
}

boost::asio::awaitable<std::expected<SsoToken, CoreError>> sso_session_token(std::shared_ptr<SsoSessions> sessions,
                                                                             std::string start_url,
                                                                             std::string sso_region) {
  if (auto token = sessions->fresh_token(start_url, sessions->wall_now())) co_return std::move(*token);
  // One renewal per start URL at a time: a second caller would spend the refresh token the
  // first one just redeemed, and a rotating service refuses it.
  std::shared_ptr<async::AsyncMutex> renewal = sessions->renewal_lock(start_url);
  auto locking = renewal->lock();
  auto guard = co_await std::move(locking);
  // Without the lock no renewal may start, so the caller gets the same error as for an expired
  // session.
  if (!guard) co_return std::unexpected(sso_session_expired());
  // Looks again, with a new time, because the wait may have been long. If two callers both find
  // 100 s left, the first renews while the second waits, and the second then returns here with the
  // first one's token.
  if (auto token = sessions->fresh_token(start_url, sessions->wall_now())) co_return std::move(*token);

  auto loading = load_stored_sso_session(sessions, start_url);
  std::optional<StoredSsoSession> stored = co_await std::move(loading);
  if (stored) {
    auto refreshing = refresh_sso_token(sessions, start_url, sso_region, *stored);
    auto refreshed = co_await std::move(refreshing);
    if (refreshed) co_return std::move(*refreshed);
    // Any kind of refresh failure leads on to the cache. If that has nothing either, the caller
    // sees only the expired session, and the kind is found in this log line.
    QV_INFO(kSsoSessionsTarget, "the stored SSO refresh token is no longer usable",
            log::field("kind", core_error_kind_name(refreshed.error().kind())));
  }
  auto looking = sso_token_cache(sessions, start_url);
  std::optional<SsoToken> cached = co_await std::move(looking);
  if (!cached) co_return std::unexpected(sso_session_expired());
  // The guard is still held here, so waiting callers find this token in memory on their second
  // look.
  remember_sso_token(*sessions, start_url, *cached);
  co_return std::move(*cached);
}

boost::asio::awaitable<std::expected<void, SecretStoreError>> delete_sso_session(std::shared_ptr<SsoSessions> sessions,
                                                                                 std::string start_url) {
  const std::string key = sso_session_key(start_url);
  std::shared_ptr<SecretStore> store = sessions->store();
  // Has to run before the removal, as afterwards it could no longer tell whether an entry had been
  // there. Only a bool leaves the task, not the secret.
  auto get = [store, key]() -> bool {
    auto found = store->get(key);
    return found && found->has_value();  // the blob read here wipes itself when it goes
  };
  auto shown = co_await run_blocking_task(std::move(get));
  const bool entry_shown = shown && *shown;
  auto remove = remove_secret_from_store(store, key);
  auto deleted = co_await std::move(remove);
  // Done whatever the store answered, so the access token leaves memory even when the entry could
  // not be deleted.
  forget_sso_session(*sessions, start_url);
  // A failed deletion is an error only if the entry was seen beforehand. If the read failed or
  // found nothing, the failure is logged and the call succeeds, so a machine without a working
  // store can still remove a session.
  if (deleted || entry_shown) co_return deleted;
  QV_WARN(kSsoSessionsTarget, "the credential store would not delete an SSO entry it cannot show exists",
          log::display("e", std::string(secret_store_error_display(deleted.error()))));
  co_return std::expected<void, SecretStoreError>{};
}

}  // namespace qv::accounts
