/*
 * Builds a provider from a profile's sign-in settings and, on each call, trades the cached access
 * token for role credentials. The settings are read and checked once, before the provider exists,
 * so a bad profile fails at construction. The sign-in cache file is read again at every fetch,
 * which lets a new sign-in take effect without a new provider. A fetch needs a valid token, then
 * an HTTP client, then the portal's answer, and the first of these to fail ends it. Fetched
 * credentials are not kept here, so calling again repeats the request.
 */
#include "platform/aws/credentials/credentials_sso_profile.h"

#include <filesystem>

#include "platform/aws/credentials/credentials_support.h"
#include "platform/aws/s3/aws_request.h"
#include "platform/aws/sso/sso_cache_file.h"
#include "platform/aws/sso/sso_client_config.h"
#include "platform/aws/sso/sso_portal.h"

namespace qv::aws {

namespace {

constexpr const char* kSsoProfileProviderName = "SsoProvider";

// Once read_settings has succeeded, the four plain strings are present and not blank, so later
// code uses them without checking.
struct SsoSettings {
  std::string start_url;
  std::string region;
  std::string account_id;
  std::string role_name;
  std::optional<std::string> session_name;  // the sso-session form
  // The sign-in cache file is named after the session, or after the start URL of a legacy profile.
  const std::string& cache_key() const { return session_name ? *session_name : start_url; }
  // Names the sign-in by the same value that picks the cache file, so an error message points to
  // the session or URL that needs a new sign-in.
  std::string describe() const {
    return session_name ? "sso-session \"" + *session_name + "\"" : "start URL " + start_url;
  }
};

// Collects the settings from the profile and, when it names a session, from that session's section
// too. Values count as absent when blank, because profile_setting trims them. The account and the
// role come from the profile alone, even in the session form.
std::expected<SsoSettings, CredentialsFailure> read_settings(const SharedConfig& config, const ConfigSection& profile) {
  auto start_url = profile_setting(profile, "sso_start_url");
  auto region = profile_setting(profile, "sso_region");
  SsoSettings s;
  s.session_name = profile_setting(profile, "sso_session");
  // A session name that cannot be resolved is an error even if the profile itself holds a start
  // URL and region; there is no fall back to the legacy form.
  if (s.session_name) {
    auto it = config.sso_sessions.find(*s.session_name);
    if (it == config.sso_sessions.end())
      return std::unexpected(invalid_configuration("the profile names sso-session \"" + *s.session_name +
                                                   "\", which the config file does not have"));
    // A profile may repeat the session's values, but must not contradict them.
    for (auto [key, value] : {std::pair{"sso_start_url", &start_url}, std::pair{"sso_region", &region}}) {
      // The pairs hold pointers to the local optionals, so one loop body can both compare and fill
      // them. With sso_region "us-east-1" in the session and "eu-west-1" in the profile, the
      // profile is refused.
      auto from_session = profile_setting(it->second, key);
      if (from_session && *value && **value != *from_session)
        return std::unexpected(invalid_configuration(std::string("the profile's ") + key +
                                                     " differs from that of sso-session \"" + *s.session_name + "\""));
      // A value that the session lacks leaves the profile's own value in place, so the two
      // sections may complete each other.
      if (from_session) *value = std::move(from_session);
    }
  }
  auto account_id = profile_setting(profile, "sso_account_id");
  auto role_name = profile_setting(profile, "sso_role_name");
  // Gathers the absent keys before failing, so one message reports them together, for example
  // "sso_region, sso_role_name".
  std::string missing;
  for (auto [key, value] : {std::pair{"sso_start_url", &start_url}, std::pair{"sso_region", &region},
                            std::pair{"sso_account_id", &account_id}, std::pair{"sso_role_name", &role_name}}) {
    if (!*value) missing += (missing.empty() ? "" : ", ") + std::string(key);
  }
  if (!missing.empty())
    return std::unexpected(invalid_configuration("the IAM Identity Center profile lacks " + missing));
  // The optionals may be dereferenced from here on, because an empty one would have put its key
  // into missing.
  s.start_url = std::move(*start_url);
  s.region = std::move(*region);
  s.account_id = std::move(*account_id);
  s.role_name = std::move(*role_name);
  return s;
}

CredentialsFailure provider_error(std::string message) {
  return credentials_failure(CredentialsFailure::Kind::ProviderError, std::move(message));
}

// The cached access token of the sign-in, while it is valid.
std::expected<sso::CachedSsoToken, CredentialsFailure> cached_token(const SsoSettings& s,
                                                                    const ProviderEnvironment& env) {
  // The cache path starts at the home folder, so without one there is no file to try.
  if (!env.home || env.home->empty())
    return std::unexpected(provider_error("no home folder to find the IAM Identity Center sign-in cache in"));
  auto path = std::filesystem::path(*env.home) / ".aws" / "sso" / "cache" / sso::sso_cache_file_name(s.cache_key());
  auto token = sso::read_sso_cache_file(path);
  if (!token) {
    switch (token.error()) {
      case sso::CacheFileProblem::Missing:
        return std::unexpected(
            provider_error("no IAM Identity Center sign-in is cached for " + s.describe() + "; sign in again"));
      case sso::CacheFileProblem::TooLarge:
        return std::unexpected(provider_error("the IAM Identity Center sign-in cache file " + path.string() +
                                              " was skipped for its size"));
      case sso::CacheFileProblem::Unreadable:
        return std::unexpected(
            provider_error("the IAM Identity Center sign-in cache file " + path.string() + " could not be read"));
      case sso::CacheFileProblem::Malformed:
        return std::unexpected(provider_error("the IAM Identity Center sign-in cache file " + path.string() +
                                              " has no usable accessToken and expiresAt"));
    }
  }
  // A token that expires at this very moment already counts as expired. The check uses no margin,
  // so a token with a second left is still sent to the portal.
  if (token->expires_at <= std::chrono::system_clock::now())
    return std::unexpected(
        provider_error("the IAM Identity Center sign-in for " + s.describe() + " has expired; sign in again"));
  return std::move(*token);
}

// A free coroutine that takes its shared pointers by value: the coroutine frame then owns the
// settings and environment, and they outlive the provider if it is destroyed during the request.
boost::asio::awaitable<ProvideResult> fetch_role_credentials(std::shared_ptr<const SsoSettings> s,
                                                             std::shared_ptr<const ProviderEnvironment> env) {
  auto token = cached_token(*s, *env);
  // The token is checked before the client, so a missing or expired sign-in is what gets reported
  // when both are unavailable.
  if (!token) co_return std::unexpected(std::move(token.error()));
  if (!env->http) co_return std::unexpected(provider_error("no HTTP client for the IAM Identity Center portal"));
  AwsClient client(env->http, sso::portal_config(s->region, env->sso_portal_endpoint, env->allow_loopback_http),
                   nullptr);
  sso::GetRoleCredentialsRequest request;
  // The access token travels inside the request and is moved out of the cached entry, which must
  // not be used for it afterwards.
  request.access_token = std::move(token->access_token);
  request.account_id = s->account_id;
  request.role_name = s->role_name;
  auto op = sso::get_role_credentials(client, std::move(request));
  auto answer = co_await std::move(op);
  if (!answer)
    co_return std::unexpected(
        request_failure("IAM Identity Center GetRoleCredentials failed", std::move(answer.error())));
  auto& rc = answer->role_credentials;
  if (!rc) co_return std::unexpected(provider_error("IAM Identity Center returned no role credentials"));
  // Absent and empty keys are refused alike. A missing session token is not an error.
  if (!rc->access_key_id || !rc->secret_access_key || rc->access_key_id->empty() || rc->secret_access_key->empty())
    co_return std::unexpected(provider_error("IAM Identity Center returned an incomplete credential set"));
  // The portal's expiration counts milliseconds since the Unix epoch: 1700000000000 becomes
  // 2023-11-14 22:13:20 UTC.
  ProvidedCredentials out;
  out.keys = Credentials(*rc->access_key_id, *rc->secret_access_key, rc->session_token.value_or(""));
  // A negative expiration carries no time at all.
  if (rc->expiration >= 0)
    out.expiry = std::chrono::system_clock::time_point(std::chrono::milliseconds(rc->expiration));
  out.provider_name = kSsoProfileProviderName;
  co_return out;
}

// Holds immutable shared state, so overlapping calls can use the same settings and environment,
// each with its own token read and request.
class SsoProfileProvider final : public CredentialsProvider {
 public:
  SsoProfileProvider(SsoSettings settings, ProviderEnvironment environment)
      : settings_(std::make_shared<const SsoSettings>(std::move(settings))),
        environment_(std::make_shared<const ProviderEnvironment>(std::move(environment))) {}

  // Not a coroutine itself: it copies both pointers into the one it returns, so the awaitable does
  // not depend on this object.
  boost::asio::awaitable<ProvideResult> provide_credentials() const override {
    return fetch_role_credentials(settings_, environment_);
  }

  // Built from the settings alone; the access token is never a member, so it cannot appear here.
  std::string debug_string() const override {
    return "SsoProfileProvider { start_url: " + settings_->start_url + ", sso_region: " + settings_->region +
           ", account_id: " + settings_->account_id + ", role_name: " + settings_->role_name + " }";
  }

 private:
  std::shared_ptr<const SsoSettings> settings_;
  std::shared_ptr<const ProviderEnvironment> environment_;
};

}  // namespace

// Configuration errors are returned here, before a provider exists; sign-in and portal errors
// appear later, from provide_credentials.
std::expected<std::shared_ptr<const CredentialsProvider>, CredentialsFailure> sso_profile_provider(
    const SharedConfig& config, const ConfigSection& profile, ProviderEnvironment environment) {
  auto settings = read_settings(config, profile);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return std::make_shared<const SsoProfileProvider>(std::move(*settings), std::move(environment));
}

}  // namespace qv::aws
