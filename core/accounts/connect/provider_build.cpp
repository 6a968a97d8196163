/*
 * Turns an account definition into a provider handle, choosing the builder by credential source.
 * An assumed role is built recursively: its source account goes through the same entry point one
 * level deeper and is wrapped with its own pin before the role's provider is put on top. The
 * handle returned for the requested account itself carries no pin; the caller wraps it. Registry
 * data is copied under short read locks, so none is held while the credential store is read or
 * another provider is built.
 */
#include "core/accounts/connect/provider_build.h"

#include "core/accounts/connect/assume_role_provider.h"
#include "core/accounts/connect/pinned_provider.h"
#include "core/accounts/connect/unavailable_provider.h"
#include "core/accounts/registry/account_manager.h"
#include "core/accounts/registry/profiles.h"
#include "core/accounts/secrets/credential_store_read.h"
#include "core/accounts/sso/sso_provider.h"
#include "core/log/log.h"
#include "platform/aws/credentials/credentials_chain.h"
#include "platform/aws/s3/s3_config.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kProviderBuildTarget = "quorvane_core::accounts::client";

using BuildResult = std::expected<aws::SharedCredentialsProvider, CoreError>;

// An account's secret: the session-only one first (under the registry's read lock), else the
// credential store's entry under the account's id.
boost::asio::awaitable<std::expected<std::optional<SecretBlob>, CoreError>> read_stored_secret(
    std::shared_ptr<AccountManager> manager, std::string account_context_id) {
  {
    auto guard = co_await manager->registry_lock().read();
    // A closed registry is not an error here: the lookup goes on to the credential store, just as
    // for an account without a session-only secret.
    if (guard) {
      auto& contexts = manager->registry().contexts;
      auto it = contexts.find(account_context_id);
      if (it != contexts.end() && it->second.session_secret) {
        // Returns a copy, so the registry keeps its own secret for the next build.
        co_return std::optional<SecretBlob>(*it->second.session_secret);
      }
    }
  }
  std::shared_ptr<SecretStore> store = manager->options().secret_store;
  // A core without a credential store reports the same error as a store that cannot be reached.
  if (!store) co_return std::unexpected(secret_store_error_to_core(SecretStoreOp::Read, SecretStoreError::Unavailable));
  auto read = read_secret_from_store(std::move(store), std::move(account_context_id));
  co_return co_await std::move(read);
}

boost::asio::awaitable<BuildResult> build_access_key(std::shared_ptr<AccountManager> manager, std::string id) {
  auto stored = co_await read_stored_secret(manager, id);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  std::optional<SecretBlob>& blob = *stored;
  // A failed read was reported above. This covers a missing entry and one with only half of the
  // key pair, both of which need the key entered again.
  if (!blob || !blob->access_key_id || !blob->secret_access_key) {
    QV_WARN(kProviderBuildTarget, "no stored key pair for this account context", log::field("context", id));
    co_return std::unexpected(
        CoreError::invalid_token("The stored access key for this account is missing. Re-enter it."));
  }
  aws::ProvidedCredentials credentials;
  // An absent session token becomes an empty string, which the fingerprint code also takes to mean
  // no token.
  credentials.keys = aws::Credentials(*blob->access_key_id, *blob->secret_access_key, blob->session_token.value_or(""));
  credentials.provider_name = "quorvane-keychain";
  // The keys are fixed when the provider is built, so a key replaced in the store is used only
  // after a new build.
  co_return aws::SharedCredentialsProvider(aws::static_provider(std::move(credentials)));
}

BuildResult build_profile(const AccountManager& manager, const ProfileSource& source,
                          std::optional<std::string> region) {
  const ProfileFilesChoice& choice = manager.options().profile_files;
  auto profiles = read_aws_profiles(choice);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  // The read succeeded but gave no profiles object, which means profile reading is switched off;
  // that is different from a failed read.
  if (!*profiles)
    return std::unexpected(
        CoreError::invalid_input("profileName", "Reading AWS profiles is disabled in this session."));
  // An unusable profile fails the build with its own error here, before a provider is made for it.
  if (auto usable = check_profile_usable(**profiles, source.profile_name); !usable) {
    return std::unexpected(std::move(usable.error()));
  }
  return build_profile_provider(source.profile_name, std::move(region), choice,
                                aws::process_provider_environment(manager.options().http));
}

BuildResult build_environment(const AccountManager& manager, std::optional<std::string> region) {
  auto loaded =
      aws::load_default_credentials_chain(std::move(region), aws::process_provider_environment(manager.options().http));
  // Finding no credentials is not a build error: the caller still gets a handle, made with the
  // message to report.
  if (loaded) return std::move(*loaded);
  return aws::SharedCredentialsProvider(
      std::make_shared<UnavailableProvider>("No credentials were found in the environment."));
}

// Prepares the role's provider without calling AssumeRole itself. The source account must exist in
// the registry, but it need not have been connected before.
boost::asio::awaitable<BuildResult> build_assume_role(std::shared_ptr<AccountManager> manager, AccountDef account,
                                                      StsFactory sts, unsigned depth) {
  const AssumeRoleSource role = std::get<AssumeRoleSource>(account.source);
  AccountDef source;
  AccountPin source_pin;
  {
    auto guard = co_await manager->registry_lock().read();
    if (!guard) co_return std::unexpected(CoreError::internal("The account registry is shutting down."));
    auto it = manager->registry().contexts.find(role.source_account_context_id);
    if (it == manager->registry().contexts.end()) {
      co_return std::unexpected(CoreError::unknown_account_context(
          role.source_account_context_id, "That account is not configured. Reload the account list."));
    }
    // Copies the definition but shares the pin's state, so a mismatch found through this role also
    // disables the source account.
    source = it->second.definition;
    source_pin = it->second.pin;
  }
  // Tested for the direct source at every level of a chain. A configured STS endpoint lifts the
  // refusal, because the role is then requested there and not from AWS.
  if (!manager->options().sts_endpoint && source.endpoint) {
    co_return std::unexpected(CoreError::invalid_input(
        "sourceAccountContextId",
        "This account assumes a role through an account that uses a custom S3 endpoint. Assuming a role needs AWS, "
        "so pick a source account that uses AWS."));
  }
  // The source account's own STS calls use its own region, while the role keeps the region it was
  // given. Only the STS endpoint and the network client are common to both. This must run before
  // `source` is moved.
  const std::string source_region = source_account_region(source, *manager);
  StsFactory source_sts{source_region, sts.endpoint, sts.http};
  auto source_build = build_credentials_provider(manager, std::move(source), source_region, source_sts, depth + 1);
  auto source_provider = co_await std::move(source_build);
  if (!source_provider) co_return std::unexpected(std::move(source_provider.error()));

  AssumeRoleSettings settings{
      .source = wrap_pinned_provider(std::move(*source_provider), std::move(source_pin), source_sts),
      .sts = std::move(sts),
      .role_arn = role.role_arn,
      .role_session_name = role.role_session_name,
      .duration_seconds = role.duration_seconds,
      .external_id = std::nullopt,
      .mfa = std::nullopt,
  };
  if (role.has_external_id) {
    // The external id is stored under the role account's id, not the source's. If it is missing
    // the build stops, so the role is never requested without the id its definition calls for.
    auto stored = co_await read_stored_secret(manager, account.id);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!*stored || !(*stored)->external_id) {
      co_return std::unexpected(
          CoreError::invalid_token("The stored external ID for this account is missing. Add the account again."));
    }
    settings.external_id = *(*stored)->external_id;
  }
  if (role.mfa_serial) {
    // Uses the role account's id, the same key under which a submitted code is stored. Every role
    // in a chain therefore has its own slot and needs its own code.
    settings.mfa = MfaConfig{account.id, *role.mfa_serial, mfa_slot_for(manager->mfa_slots(), account.id)};
  }
  co_return aws::SharedCredentialsProvider(std::make_shared<AssumeRoleProvider>(std::move(settings)));
}

}  // namespace

boost::asio::awaitable<BuildResult> build_credentials_provider(std::shared_ptr<AccountManager> manager,
                                                               AccountDef account, std::optional<std::string> region,
                                                               StsFactory sts, unsigned depth) {
  // The requested account is depth 0 and each source adds one, so a chain of exactly
  // kMaxAssumeRoleHops roles still builds. The limit also ends a loop, such as A assuming through
  // B and B through A, which would otherwise recurse without end.
  if (depth > kMaxAssumeRoleHops) {
    co_return std::unexpected(CoreError::invalid_input(
        "sourceAccountContextId", "This account chains more than " + std::to_string(kMaxAssumeRoleHops) +
                                      " assume-role hops. Shorten the chain."));
  }
  // Each case returns, so the error after the switch is reached only by a value outside the listed
  // sources.
  switch (credential_source(account.source)) {
    case CredentialSource::AccessKey: {
      auto built = build_access_key(manager, account.id);
      co_return co_await std::move(built);
    }
    case CredentialSource::Profile:
      co_return build_profile(*manager, std::get<ProfileSource>(account.source), std::move(region));
    case CredentialSource::Environment:
      co_return build_environment(*manager, std::move(region));
    case CredentialSource::AssumeRole: {
      auto built = build_assume_role(manager, std::move(account), std::move(sts), depth);
      co_return co_await std::move(built);
    }
    case CredentialSource::Sso: {
      // Nothing is checked here: without a signed-in session the provider fails when asked.
      const auto& sso = std::get<SsoSource>(account.source);
      co_return aws::SharedCredentialsProvider(std::make_shared<SsoCredentialsProvider>(
          manager->sso_sessions(), sso.start_url, sso.sso_region, sso.account_id, sso.role_name));
    }
  }
  co_return std::unexpected(CoreError::internal("The account has an unknown credential source."));
}

// Follows the same order as connect_region, applied to the source account. A failed profile read
// only leads to the default region here; build_profile reads the files again and reports the
// error.
std::string source_account_region(const AccountDef& source, const AccountManager& manager) {
  if (source.region) return *source.region;
  if (const auto* profile = std::get_if<ProfileSource>(&source.source)) {
    auto profiles = read_aws_profiles(manager.options().profile_files);
    if (profiles && *profiles) {
      if (auto region = valid_profile_region(**profiles, profile->profile_name)) return *region;
    }
  }
  return manager.options().default_region;
}

ConnectS3Client build_connect_s3_client(const aws::SharedCredentialsProvider& handle, std::optional<std::string> region,
                                        std::optional<EndpointConfig> endpoint,
                                        std::shared_ptr<aws::http::HttpClient> http) {
  aws::Endpoint target;
  // The client needs some region to sign with, so none becomes us-east-1 here, while the returned
  // struct keeps the region exactly as it was passed.
  target.region = region.value_or("us-east-1");
  if (endpoint) {
    target.url = endpoint->url;
    // Path style puts the bucket name in the URL path instead of the host name, which servers
    // without per-bucket host names need.
    target.force_path_style = endpoint->force_path_style;
    // Plain http reaches only loopback hosts; the endpoint checks refuse it for any other host.
    target.allow_loopback_http = true;
  }
  return ConnectS3Client{aws::AwsClient(std::move(http), aws::s3::browse_config(std::move(target)), handle.as_source()),
                         std::move(region)};
}

}  // namespace qv::accounts
