// The standard chain. Its providers are asked in order at every fetch; one that finds no
// settings of its own answers NotLoaded and the next is asked; any other failure ends the
// fetch with that failure (a broken config file or a failing container endpoint is reported,
// not stepped over). When every provider answers NotLoaded the chain fails with NotLoaded.
//
// load_default_credentials_chain reads nothing and fetches nothing: it always returns a new
// handle (never none), so "nothing anywhere" and unreadable config files show as the chain's
// failures when credentials are first asked for.
#include "platform/aws/credentials/credentials_chain.h"

#include <utility>
#include <vector>

#include "platform/aws/config/shared_config.h"
#include "platform/aws/credentials/credentials_profile.h"
#include "platform/aws/credentials/credentials_sources.h"
#include "platform/aws/credentials/credentials_support.h"

namespace qv::aws {

namespace {

using Provider = std::shared_ptr<const CredentialsProvider>;

// The profile of AWS_PROFILE (else "default") from the standard config files, read anew at
// every fetch.
class ChainProfileProvider final : public CredentialsProvider {
 public:
  ChainProfileProvider(std::optional<std::string> region, ProviderEnvironment environment)
      : region_(std::move(region)), environment_(std::move(environment)) {}

  boost::asio::awaitable<ProvideResult> provide_credentials() const override {
    auto environment = environment_;
    auto region = region_;
    EnvLookup env = [inner = environment.env, home = environment.home](std::string_view name) {
      std::optional<std::string> v = inner ? inner(name) : std::nullopt;
      if (!v && name == "HOME") v = home;
      return v;
    };
    auto loaded = load_shared_config(standard_config_files(env));
    if (!loaded) {
      co_return std::unexpected(
          invalid_configuration("the AWS config files could not be read: " + loaded.error().to_string()));
    }
    auto selected = env_setting(environment, "AWS_PROFILE");
    const std::string name = selected.value_or("default");
    const ConfigSection* profile = loaded->profile(name);
    if (!profile) {
      if (selected)
        co_return std::unexpected(invalid_configuration("AWS_PROFILE names the profile \"" + name +
                                                        "\", which is not in the AWS config files"));
      co_return std::unexpected(not_loaded("the AWS config files have no profile \"default\""));
    }
    if (!profile_names_credentials(*profile))
      co_return std::unexpected(not_loaded("the profile \"" + name + "\" names no credentials"));
    auto provider = profile_credentials_provider(*loaded, name, region, environment);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    auto op = (*provider)->provide_credentials();
    co_return co_await std::move(op);
  }

  std::string debug_string() const override { return "ProfileFileCredentialsProvider"; }

 private:
  std::optional<std::string> region_;
  ProviderEnvironment environment_;
};

class ChainProvider final : public CredentialsProvider {
 public:
  explicit ChainProvider(std::vector<std::pair<std::string, Provider>> providers) : providers_(std::move(providers)) {}

  boost::asio::awaitable<ProvideResult> provide_credentials() const override {
    std::string reasons;
    for (const auto& [name, provider] : providers_) {
      auto op = provider->provide_credentials();
      auto result = co_await std::move(op);
      if (result) co_return result;
      if (result.error().kind != CredentialsFailure::Kind::NotLoaded) co_return result;
      if (!reasons.empty()) reasons += "; ";
      reasons += name + ": " + result.error().message;
    }
    co_return std::unexpected(not_loaded("no credentials were found (" + reasons + ")"));
  }

  std::string debug_string() const override {
    std::string s = "DefaultCredentialsChain {";
    for (const auto& [name, provider] : providers_) s += " " + provider->debug_string();
    return s + " }";
  }

 private:
  std::vector<std::pair<std::string, Provider>> providers_;
};

}  // namespace

std::optional<SharedCredentialsProvider> load_default_credentials_chain(std::optional<std::string> region,
                                                                        ProviderEnvironment environment) {
  if (!region || region->empty()) region = env_setting(environment, "AWS_REGION");
  if (!region) region = env_setting(environment, "AWS_DEFAULT_REGION");
  const std::string sts_region = region.value_or("us-east-1");
  std::vector<std::pair<std::string, Provider>> providers;
  providers.emplace_back("environment variables", environment_variable_provider(environment));
  providers.emplace_back("profile", std::make_shared<ChainProfileProvider>(region, environment));
  providers.emplace_back("web identity", web_identity_provider(std::nullopt, sts_region, environment));
  providers.emplace_back("container", container_provider(environment));
  providers.emplace_back("instance metadata", imds_provider(environment));
  return SharedCredentialsProvider(std::make_shared<ChainProvider>(std::move(providers)));
}

}  // namespace qv::aws
