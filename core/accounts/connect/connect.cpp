/*
 * Takes an account id to a recorded connection in three phases: the definition and pin are copied
 * out under the read lock, the credentials are resolved and checked with no lock held, and the
 * outcome is written back under the write lock. The registry can change between phases, so the
 * context is looked up again by id whenever a lock is taken, and an account removed meanwhile ends
 * as unknown. The pin is a handle to shared state, so an id confirmed in the middle phase is at
 * once visible to the registry's copy. Success and failure both end by publishing the account
 * directory.
 */
#include "core/accounts/connect/connect.h"

#include "core/accounts/connect/identity_failure.h"
#include "core/accounts/connect/pin.h"
#include "core/accounts/connect/pinned_provider.h"
#include "core/accounts/connect/provider_build.h"
#include "core/accounts/model/credentials_error.h"
#include "core/accounts/registry/account_manager.h"
#include "core/accounts/registry/accounts_file_writer.h"
#include "core/accounts/registry/profiles.h"
#include "core/clock/clock.h"
#include "core/log/log.h"
#include "platform/aws/s3/s3_buckets.h"
#include "platform/aws/sts/sts_requests.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kConnectManagerTarget = "quorvane_core::accounts::manager";
constexpr std::string_view kConnectClientTarget = "quorvane_core::accounts::client";
constexpr const char* kUnknown = "That account is not configured. Reload the account list.";

struct Identity {
  std::string account_id;
  // None when STS answered with an empty ARN; only a missing account id fails the check.
  std::optional<std::string> arn;
};

// What a connect found before it is recorded.
struct ConnectOutcome {
  aws::SharedCredentialsProvider provider;
  // Unix milliseconds, or none when the credentials came without an expiry.
  std::optional<std::int64_t> expires_at;
  std::optional<Identity> identity;  // none: checked by listing buckets
};

CoreError unknown_account(std::string id) { return CoreError::unknown_account_context(std::move(id), kUnknown); }

CoreError registry_closed() { return CoreError::internal("The account registry is shutting down."); }

// Splits the time into whole seconds rounded down and a remainder that is never negative, so times
// before 1970 convert too: 1.5 s before the epoch gives seconds -2 and nanos 500,000,000.
std::int64_t epoch_millis(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return unix_ms_from(seconds.count(), nanos.count());
}

// The definition's region; for a Profile account its profile's valid region; else the default.
std::string connect_region(const AccountDef& definition, const AccountManager& manager) {
  if (definition.region) return *definition.region;
  if (const auto* profile = std::get_if<ProfileSource>(&definition.source)) {
    auto profiles = read_aws_profiles(manager.options().profile_files);
    // A failed read, disabled profile reading or a profile without a valid region does not fail
    // the connect here; all fall through to the default region. For a Profile account the build
    // reads the files again and reports the problem itself.
    if (profiles && *profiles) {
      if (auto region = valid_profile_region(**profiles, profile->profile_name)) return *region;
    }
  }
  return manager.options().default_region;
}

// Has three outcomes for the caller: an empty identity when the endpoint accepts the credentials,
// the same when it only refuses the listing, and an error otherwise. A bucket listing names no AWS
// account, so this path leaves the pin untouched.
boost::asio::awaitable<std::expected<std::optional<Identity>, CoreError>> list_buckets_check(
    aws::SharedCredentialsProvider pinned, std::string region, EndpointConfig endpoint,
    std::shared_ptr<aws::http::HttpClient> http) {
  ConnectS3Client s3 = build_connect_s3_client(pinned, region, std::move(endpoint), std::move(http));
  auto listed = co_await aws::s3::list_buckets(s3.client);
  if (listed) co_return std::optional<Identity>();
  CoreError error = map_sts_failure(listed.error());
  // A key limited to certain buckets may be unable to list them all and still be valid, so a
  // refusal of permission is not a failed connect.
  if (error.kind() == CoreErrorKind::AccessDenied) {
    QV_DEBUG(kConnectClientTarget,
             "the endpoint accepted the signature but refused to list buckets; treating the account as connected");
    co_return std::optional<Identity>();
  }
  QV_INFO(kConnectClientTarget, "the endpoint rejected the credentials",
          log::field("kind", core_error_kind_name(error.kind())));
  co_return std::unexpected(std::move(error));
}

// Signs with exactly the credentials just resolved, through a fixed provider, so the id that comes
// back belongs to those keys and not to a later refresh.
boost::asio::awaitable<std::expected<std::optional<Identity>, CoreError>> caller_identity_check(
    aws::ProvidedCredentials credentials, StsFactory sts) {
  aws::SharedCredentialsProvider fixed(aws::static_provider(std::move(credentials)));
  aws::AwsClient client = sts_client_config(sts, fixed);
  auto identity = co_await aws::sts::get_caller_identity(client);
  if (!identity) co_return std::unexpected(map_sts_failure(identity.error()));
  // An empty id must stop here: recorded in the pin, it would make every real id returned later
  // count as a mismatch.
  if (identity->account.empty()) {
    co_return std::unexpected(CoreError::internal("The security token service did not return an account ID."));
  }
  std::optional<std::string> arn;
  if (!identity->arn.empty()) arn = identity->arn;
  co_return std::optional<Identity>(Identity{identity->account, std::move(arn)});
}

// Steps that talk to AWS; no registry lock is held here.
boost::asio::awaitable<std::expected<ConnectOutcome, CoreError>> resolve_and_check(
    std::shared_ptr<AccountManager> manager, AccountDef definition, AccountPin pin, std::string region,
    StsFactory sts) {
  // Copied out because the definition is moved into the build on the next line, and the endpoint
  // decides the check further down.
  const std::optional<EndpointConfig> endpoint = definition.endpoint;
  // Depth 0 stands for the account itself; each source account behind an assumed role adds one.
  auto build = build_credentials_provider(manager, std::move(definition), region, sts, 0);
  auto built = co_await std::move(build);
  if (!built) co_return std::unexpected(std::move(built.error()));
  // The build returns the account's provider without its pin. Wrapping it here means later
  // refreshes through this handle are compared with the pin as well.
  aws::SharedCredentialsProvider pinned = wrap_pinned_provider(std::move(*built), pin, sts);

  // Through the handle's cache, so every client of the account starts with these credentials.
  auto credentials = co_await pinned.resolve();
  if (!credentials) co_return std::unexpected(credentials_error_to_core_error(credentials.error()));
  std::optional<std::int64_t> expires_at;
  // Read before the check, which may take the credentials by move.
  if (credentials->expiry) expires_at = epoch_millis(*credentials->expiry);

  std::expected<std::optional<Identity>, CoreError> identity;
  // An account with its own S3 endpoint is checked against that endpoint, since AWS STS would not
  // know its keys. When the options name an STS endpoint, that one is asked instead, for accounts
  // with and without a custom endpoint.
  if (endpoint && !manager->options().sts_endpoint) {
    auto check = list_buckets_check(pinned, region, *endpoint, manager->options().http);
    identity = co_await std::move(check);
  } else {
    auto check = caller_identity_check(std::move(*credentials), sts);
    identity = co_await std::move(check);
  }
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  if (*identity) {
    // The first confirmed id is stored in the pin, and later connects must match it. A different
    // id disables the pin and fails this connect, although the credentials themselves work.
    if (auto recorded = record_confirmed_account(pin, (*identity)->account_id); !recorded) {
      co_return std::unexpected(std::move(recorded.error()));
    }
  }
  co_return ConnectOutcome{std::move(pinned), expires_at, std::move(*identity)};
}

// Separates the failures a user can act on, an expired session and a missing MFA code, from the
// rest. A pin mismatch, for example, falls to Error.
AccountStatus status_after(const CoreError& error) {
  switch (error.kind()) {
    case CoreErrorKind::ExpiredToken:
      return AccountStatus::Expired;
    case CoreErrorKind::MfaRequired:
      return AccountStatus::NeedsInteraction;
    default:
      return AccountStatus::Error;
  }
}

// Clears what a failed or refused connect leaves behind.
void disconnect(AccountManager& manager, AccountContext& context, AccountStatus status) {
  // The caller holds the write lock and publishes the directory afterwards. The region, principal
  // ARN, confirmed id and last connect time keep their earlier values.
  context.status = status;
  context.provider.reset();
  context.credentials_expire_at.reset();
  context.generation = manager.take_generation();
}

}  // namespace

boost::asio::awaitable<std::expected<AccountView, CoreError>> connect_account_context(
    std::shared_ptr<AccountManager> manager, std::string account_context_id) {
  // Every check below goes out through this client; a core built without one cannot connect.
  if (!manager->options().http) co_return std::unexpected(CoreError::internal("The accounts have no network client."));
  AccountDef definition;
  AccountPin pin;
  {
    // Only copies leave this block, so the lock is gone before the first network step.
    auto guard = co_await manager->registry_lock().read();
    if (!guard) co_return std::unexpected(registry_closed());
    auto& contexts = manager->registry().contexts;
    auto it = contexts.find(account_context_id);
    if (it == contexts.end()) co_return std::unexpected(unknown_account(std::move(account_context_id)));
    definition = it->second.definition;
    pin = it->second.pin;
  }

  // A disabled pin is refused before any credentials are resolved. Nothing in this flow enables it
  // again, so each further attempt ends here too.
  if (pin_is_disabled(pin)) {
    auto guard = co_await manager->registry_lock().write();
    if (!guard) co_return std::unexpected(registry_closed());
    auto& contexts = manager->registry().contexts;
    auto it = contexts.find(account_context_id);
    if (it == contexts.end()) co_return std::unexpected(unknown_account(std::move(account_context_id)));
    disconnect(*manager, it->second, AccountStatus::Error);
    manager->publish_account_directory();
    // The pin keeps the expected id but not the one that broke it, so the actual id is passed as
    // empty.
    co_return std::unexpected(CoreError::account_mismatch(
        pinned_account_id(pin).value_or(""), "",
        "This account resolved to a different AWS account and was disabled. Remove it and add it again if that "
        "change was intended."));
  }

  // Settled before the definition is moved into the check, and kept so that the context records
  // the region the check really used.
  const std::string region = connect_region(definition, *manager);
  StsFactory sts{region, manager->options().sts_endpoint, manager->options().http};
  auto check = resolve_and_check(manager, std::move(definition), pin, region, std::move(sts));
  auto outcome = co_await std::move(check);

  // Taken for a failed check as well, because the failure is recorded on the context. If the
  // account was removed during the network steps, the outcome is dropped, its own error included.
  auto guard = co_await manager->registry_lock().write();
  if (!guard) co_return std::unexpected(registry_closed());
  auto& contexts = manager->registry().contexts;
  auto it = contexts.find(account_context_id);
  if (it == contexts.end()) co_return std::unexpected(unknown_account(std::move(account_context_id)));
  AccountContext& context = it->second;

  if (!outcome) {
    disconnect(*manager, context, status_after(outcome.error()));
    QV_INFO(kConnectManagerTarget, "could not connect the account", log::field("context", account_context_id),
            log::field("kind", core_error_kind_name(outcome.error().kind())));
    manager->publish_account_directory();
    co_return std::unexpected(std::move(outcome.error()));
  }

  // Both stay none when the account was checked by listing buckets.
  std::optional<std::string> account_id;
  std::optional<std::string> arn;
  if (outcome->identity) {
    account_id = outcome->identity->account_id;
    arn = outcome->identity->arn;
  }
  context.provider = std::move(outcome->provider);
  context.generation = manager->take_generation();
  context.principal_arn = arn;
  context.credentials_expire_at = outcome->expires_at;
  context.region = region;
  context.status = AccountStatus::Connected;
  const std::int64_t now = unix_now_ms();
  // Must be computed before the two fields are overwritten below. The time is part of the
  // comparison, so a repeat connect to the same account one millisecond later still writes the
  // file; only the same id within the same millisecond skips it.
  const bool write_file =
      !(context.definition.confirmed_account_id == account_id && context.definition.last_connected_at == now);
  // None after a bucket listing, which also replaces an id saved by an earlier connect.
  context.definition.confirmed_account_id = account_id;
  context.definition.last_connected_at = now;
  context.last_connected_at = now;
  QV_INFO(kConnectManagerTarget, "connected an account context", log::field("context", account_context_id),
          log::field("account_id", account_id.value_or("not confirmed")), log::field("region", region));
  // Built while the lock is held, since `context` refers into the registry's map and must not be
  // used after the unlock.
  AccountView view = build_account_view(context);
  manager->publish_account_directory();
  // Released before the accounts file is written, so others waiting for the registry do not wait
  // for the disk.
  guard->unlock();

  if (write_file) {
    auto persist = persist_accounts(manager);
    auto persisted = co_await std::move(persist);
    // A failed save is only logged: the connection is already live in memory, and the caller still
    // receives the view.
    if (!persisted) {
      QV_WARN(kConnectManagerTarget, "connected, but could not record the account's confirmed identity",
              log::field("context", account_context_id),
              log::field("kind", core_error_kind_name(persisted.error().kind())));
    }
  }
  co_return view;
}

}  // namespace qv::accounts
