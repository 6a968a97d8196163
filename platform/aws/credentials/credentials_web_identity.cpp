/*
 * Exchanges a web identity token from a file for role credentials through STS. The settings are
 * either fixed when the provider is built or read from the environment on each call. The token
 * file is also read on each call, so a replaced token is picked up by the next fetch. Failures
 * before the request separate settings that are absent from settings that are incomplete and from
 * a token that cannot be used.
 */
#include "base/secure/wipe.h"
#include "platform/aws/credentials/credentials_sources.h"
#include "platform/aws/credentials/credentials_support.h"
#include "platform/aws/sts/sts_web_identity.h"

namespace qv::aws {

namespace {

class WebIdentityProvider final : public CredentialsProvider {
 public:
  WebIdentityProvider(std::optional<WebIdentitySettings> fixed, std::string region, ProviderEnvironment environment)
      : fixed_(std::move(fixed)), region_(std::move(region)), environment_(std::move(environment)) {}

  // The members are copied into the coroutine frame at the start, so nothing after the suspension
  // point reads this object.
  boost::asio::awaitable<ProvideResult> provide_credentials() const override {
    auto environment = environment_;
    auto region = region_;
    auto settings = fixed_;
    if (!settings) {
      auto file = env_setting(environment, "AWS_WEB_IDENTITY_TOKEN_FILE");
      // No token file means this source is not configured at all, hence NotLoaded; a token file
      // without a role is a half-made setup and is reported as InvalidConfiguration.
      if (!file) co_return std::unexpected(not_loaded("AWS_WEB_IDENTITY_TOKEN_FILE is not set"));
      auto role = env_setting(environment, "AWS_ROLE_ARN");
      if (!role)
        co_return std::unexpected(invalid_configuration("AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not"));
      // The environment form has no variable for the duration, so it stays unset.
      settings = WebIdentitySettings{*file, *role, env_setting(environment, "AWS_ROLE_SESSION_NAME"), std::nullopt};
    }
    const std::string path = expand_home(settings->token_file, environment);
    auto token = read_small_file(path);
    if (!token)
      co_return std::unexpected(credentials_failure(CredentialsFailure::Kind::ProviderError,
                                                    "the web identity token file " + path + " cannot be read"));
    sts::AssumeRoleWithWebIdentityRequest request;
    // Trimming drops the newline that often ends a token file. The request gets its own copy
    // before the file's text is wiped.
    request.web_identity_token = std::string(trim_space(*token));
    secure::wipe(*token);
    // Tested after trimming, so a file of only white space also counts as empty.
    if (request.web_identity_token.empty())
      co_return std::unexpected(credentials_failure(CredentialsFailure::Kind::ProviderError,
                                                    "the web identity token file " + path + " is empty"));
    request.role_arn = settings->role_arn;
    // Without a configured name, the current time in milliseconds is appended to a prefix, so that
    // sessions started at different moments can be told apart.
    request.role_session_name = settings->role_session_name.value_or(
        "quorvane-web-identity-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count()));
    request.duration_seconds = settings->duration_seconds;
    auto config = sts::sts_config(region, environment.sts_endpoint, environment.allow_loopback_http);
    auto op = sts::assume_role_with_web_identity(environment.http, std::move(config), std::move(request));
    auto assumed = co_await std::move(op);
    if (!assumed) {
      // The role is taken from settings because request has already been moved from.
      co_return std::unexpected(request_failure("AssumeRoleWithWebIdentity of role " + settings->role_arn + " failed",
                                                std::move(assumed.error())));
    }
    ProvidedCredentials out;
    out.keys = Credentials(std::move(assumed->access_key_id), assumed->secret_access_key, assumed->session_token);
    out.provider_name = "WebIdentityToken";
    out.expiry = parse_iso8601(assumed->expiration);
    // An empty expiry would mean credentials that never expire, so an unreadable time has to be an
    // error instead of being passed on.
    if (!out.expiry)
      co_return std::unexpected(credentials_failure(
          CredentialsFailure::Kind::ProviderError, "AssumeRoleWithWebIdentity answered without a readable Expiration"));
    co_return out;
  }

  std::string debug_string() const override {
    return fixed_ ? "WebIdentityTokenCredentialsProvider { role_arn: " + fixed_->role_arn + " }"
                  : "WebIdentityTokenCredentialsProvider { from the environment }";
  }

 private:
  // When empty, the environment variables are consulted at each call.
  std::optional<WebIdentitySettings> fixed_;
  std::string region_;
  ProviderEnvironment environment_;
};

}  // namespace

std::shared_ptr<const CredentialsProvider> web_identity_provider(std::optional<WebIdentitySettings> fixed,
                                                                 std::string region, ProviderEnvironment environment) {
  return std::make_shared<WebIdentityProvider>(std::move(fixed), std::move(region), std::move(environment));
}

}  // namespace qv::aws
