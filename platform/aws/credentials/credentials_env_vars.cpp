/*
 * Builds credentials from the AWS environment variables, looked up anew at each fetch. A missing
 * key id or secret answers NotLoaded, which lets a chain go on to its next provider, while a
 * malformed expiry answers InvalidConfiguration, which ends it.
 */
#include "platform/aws/credentials/credentials_sources.h"
#include "platform/aws/credentials/credentials_support.h"

namespace qv::aws {

namespace {

class EnvironmentVariableProvider final : public CredentialsProvider {
 public:
  explicit EnvironmentVariableProvider(ProviderEnvironment environment) : environment_(std::move(environment)) {}

  // provide() has nothing to await, so the coroutine finishes without suspending.
  boost::asio::awaitable<ProvideResult> provide_credentials() const override { co_return provide(); }

  std::string debug_string() const override { return "EnvironmentVariableCredentialsProvider"; }

 private:
  ProvideResult provide() const {
    auto id = env_setting(environment_, "AWS_ACCESS_KEY_ID");
    if (!id) return std::unexpected(not_loaded("AWS_ACCESS_KEY_ID is not set"));
    auto secret = env_setting(environment_, "AWS_SECRET_ACCESS_KEY");
    if (!secret) return std::unexpected(not_loaded("AWS_SECRET_ACCESS_KEY is not set"));
    // Long-term keys come without a session token; an empty string then stands for none.
    auto token = env_setting(environment_, "AWS_SESSION_TOKEN");
    ProvidedCredentials out;
    out.keys = Credentials(std::move(*id), std::move(*secret), token ? std::move(*token) : std::string());
    out.provider_name = "EnvironmentVariable";
    // The expiry is optional: without the variable, `expiry` is not set here.
    if (auto exp = env_setting(environment_, "AWS_CREDENTIAL_EXPIRATION")) {
      out.expiry = parse_iso8601(*exp);
      if (!out.expiry)
        return std::unexpected(invalid_configuration("AWS_CREDENTIAL_EXPIRATION is not an ISO 8601 time"));
    }
    return out;
  }

  ProviderEnvironment environment_;
};

}  // namespace

std::shared_ptr<const CredentialsProvider> environment_variable_provider(ProviderEnvironment environment) {
  return std::make_shared<EnvironmentVariableProvider>(std::move(environment));
}

}  // namespace qv::aws
