/*
 * Turns an add request into a NewAccount: a definition under a fresh id, plus a secret blob when
 * the request carries secret text. validate_new_account picks one validator by the request's type,
 * and each validator runs its checks in a fixed order and stops at the first refusal, so that
 * order decides which error a user sees when several fields are wrong. The profile and assume-role
 * validators are coroutines, because they wait for a file read or the registry lock; the others
 * are plain functions. Nothing is stored or installed here.
 */
#include "core/accounts/edit/add_account.h"
#include "core/accounts/model/add_account_ids.h"
#include "core/accounts/model/validators.h"
#include "core/accounts/registry/account_manager.h"
#include "core/accounts/registry/profiles.h"
#include "core/accounts/sso/sso_pkce.h"
#include "core/blocking/blocking.h"

namespace qv::accounts {
namespace {

using Validated = std::expected<NewAccount, CoreError>;

// The first refusal ends the validation.
#define QV_TAKE(var, expr) \
  auto var = (expr);       \
  if (!var) co_return std::unexpected(std::move(var.error()))

// Reads the profile files on a blocking task and checks that the named profile can be used. The
// lambda owns copies of the file choice and the name, so it depends on nothing in this coroutine's
// frame.
boost::asio::awaitable<std::expected<void, CoreError>> check_profile(std::shared_ptr<AccountManager> manager,
                                                                     std::string name) {
  auto read = [choice = manager->options().profile_files, name]() -> std::expected<void, CoreError> {
    auto profiles = read_aws_profiles(choice);
    if (!profiles) return std::unexpected(std::move(profiles.error()));
    // An empty optional inside a successful read means that profile reading is turned off, which
    // is reported against the profileName field.
    if (!*profiles)
      return std::unexpected(
          CoreError::invalid_input("profileName", "Reading AWS profiles is disabled in this session."));
    return check_profile_usable(**profiles, name);
  };
  auto checked = co_await run_blocking_task(std::move(read));
  // The outer result fails only when the task itself did not complete; the refusal from the check
  // is in the inner one, returned below.
  if (!checked) co_return std::unexpected(CoreError::internal("The AWS profiles could not be read."));
  co_return std::move(*checked);
}

boost::asio::awaitable<Validated> validate_profile(std::shared_ptr<AccountManager> manager, std::string id,
                                                   ProfileRequest q) {
  QV_TAKE(profile_name, validate_profile_name(q.profile_name));
  // Runs only once the name has passed its own check, so a malformed name costs no file read. A
  // profile that cannot be used is reported before a bad display name, region or endpoint.
  QV_TAKE(usable, co_await check_profile(manager, *profile_name));
  QV_TAKE(display_name, validate_display_name(q.display_name));
  QV_TAKE(region, validate_optional_region(q.region));
  QV_TAKE(endpoint, validate_account_endpoint(q.endpoint));
  NewAccount out;
  out.definition.id = std::move(id);
  out.definition.display_name = std::move(*display_name);
  out.definition.region = std::move(*region);
  out.definition.endpoint = std::move(*endpoint);
  out.definition.source = ProfileSource{std::move(*profile_name)};
  co_return out;
}

// Moves a validated secret text out and wipes what the move leaves in the source's buffer.
std::string take_secret(std::string& text) {
  std::string out = std::move(text);
  // A short text can sit inside the string object itself, and moving it then copies the characters
  // instead of handing over a buffer.
  wipe_secret_text(text);
  return out;
}

// A plain function cannot use QV_TAKE, which expands to co_return, so each check is written out.
// The keys are checked before the display name, region and endpoint.
Validated validate_access_key(std::string id, const AccessKeyRequest& q) {
  SecretBlob secret;
  // The key id check is told whether a custom endpoint was given. Only its presence counts at this
  // point; the endpoint itself is checked further down.
  auto access_key_id = validate_access_key_id(q.credentials.access_key_id, q.endpoint.has_value());
  if (!access_key_id) return std::unexpected(std::move(access_key_id.error()));
  secret.access_key_id = take_secret(*access_key_id);
  auto secret_key = validate_secret_access_key(q.credentials.secret_access_key);
  if (!secret_key) return std::unexpected(std::move(secret_key.error()));
  secret.secret_access_key = take_secret(*secret_key);
  auto token = validate_session_token(q.credentials.session_token);
  if (!token) return std::unexpected(std::move(token.error()));
  // The token has two layers: the expected says whether it was accepted, the optional whether
  // there was one. Without a token the blob's field stays unset.
  if (*token) secret.session_token = take_secret(**token);
  auto display_name = validate_display_name(q.display_name);
  if (!display_name) return std::unexpected(std::move(display_name.error()));
  // An access key account must name a region; the other kinds may leave it out.
  auto region = validate_aws_region(q.region);
  if (!region) return std::unexpected(std::move(region.error()));
  auto endpoint = validate_account_endpoint(q.endpoint);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  NewAccount out;
  out.definition.id = std::move(id);
  out.definition.display_name = std::move(*display_name);
  out.definition.region = std::move(*region);
  out.definition.endpoint = std::move(*endpoint);
  out.definition.source = AccessKeySource{};
  out.secret = std::move(secret);
  return out;
}

boost::asio::awaitable<Validated> validate_assume_role(std::shared_ptr<AccountManager> manager, std::string id,
                                                       AssumeRoleRequest q) {
  // Declared first so that every early return below also wipes the request's external id. The
  // parameter q outlives the locals, so the guard's reference stays valid.
  const WipeOnExit wipe_given(q.external_id);
  {
    // The read lock covers only this lookup and is released before the field checks, which do not
    // need the registry.
    auto read = co_await manager->registry_lock().read();
    if (!read) co_return std::unexpected(CoreError::internal("The account list is not available."));
    if (!manager->registry().contexts.contains(q.source_account_context_id)) {
      co_return std::unexpected(CoreError::unknown_account_context(
          q.source_account_context_id, "That account is not configured. Reload the account list."));
    }
  }
  QV_TAKE(external_id, validate_external_id(q.external_id));
  // Guards the checked copy as well. It is declared after external_id and so destroyed before it,
  // while the text is still there to wipe.
  const WipeOnExit wipe_checked(*external_id);
  QV_TAKE(display_name, validate_display_name(q.display_name));
  QV_TAKE(region, validate_optional_region(q.region));
  QV_TAKE(role_arn, validate_role_arn(q.role_arn));
  std::string session_name = "quorvane";
  // The default session name stands only when the request gives none; a name that is given must
  // pass its check. The braces are needed, as QV_TAKE expands to several statements.
  if (q.role_session_name) {
    QV_TAKE(given, validate_role_session_name(*q.role_session_name));
    session_name = std::move(*given);
  }
  QV_TAKE(duration, validate_role_duration(q.duration_seconds));
  QV_TAKE(mfa_serial, validate_mfa_serial(q.mfa_serial));
  NewAccount out;
  out.definition.id = std::move(id);
  out.definition.display_name = std::move(*display_name);
  out.definition.region = std::move(*region);
  // The definition records only whether there is an external id, not its text. With one given, the
  // flag is true and the text goes into the secret blob below.
  out.definition.source = AssumeRoleSource{std::move(q.source_account_context_id),
                                           std::move(*role_arn),
                                           std::move(session_name),
                                           *duration,
                                           external_id->has_value(),
                                           std::move(*mfa_serial)};
  // Without an external id the secret stays unset, and add_account then leaves the credential
  // store alone.
  if (*external_id) {
    SecretBlob secret;
    secret.external_id = take_secret(**external_id);
    out.secret = std::move(secret);
  }
  co_return out;
}

// Two regions are checked: the account's own, which may be missing, and the sign-in region, which
// is required and kept in the source. No secret is produced, so add_account stores none.
Validated validate_sso(std::string id, const SsoRequest& q) {
  auto display_name = validate_display_name(q.display_name);
  if (!display_name) return std::unexpected(std::move(display_name.error()));
  auto region = validate_optional_region(q.region);
  if (!region) return std::unexpected(std::move(region.error()));
  auto start_url = validate_sso_start_url(q.start_url);
  if (!start_url) return std::unexpected(std::move(start_url.error()));
  auto sso_region = validate_aws_region(q.sso_region);
  if (!sso_region) return std::unexpected(std::move(sso_region.error()));
  auto account_id = validate_account_id(q.account_id);
  if (!account_id) return std::unexpected(std::move(account_id.error()));
  auto role_name = validate_role_name(q.role_name);
  if (!role_name) return std::unexpected(std::move(role_name.error()));
  NewAccount out;
  out.definition.id = std::move(id);
  out.definition.display_name = std::move(*display_name);
  out.definition.region = std::move(*region);
  out.definition.source =
      SsoSource{std::move(*start_url), std::move(*sso_region), std::move(*account_id), std::move(*role_name)};
  return out;
}

// Only the display name and region are checked; the environment itself is not read here, so an
// account can be added before its variables are set.
Validated validate_environment(std::string id, const EnvironmentRequest& q) {
  auto display_name = validate_display_name(q.display_name);
  if (!display_name) return std::unexpected(std::move(display_name.error()));
  auto region = validate_optional_region(q.region);
  if (!region) return std::unexpected(std::move(region.error()));
  NewAccount out;
  out.definition.id = std::move(id);
  out.definition.display_name = std::move(*display_name);
  out.definition.region = std::move(*region);
  out.definition.source = EnvironmentSource{};
  return out;
}

#undef QV_TAKE

}  // namespace

boost::asio::awaitable<std::expected<NewAccount, CoreError>> validate_new_account(
    std::shared_ptr<AccountManager> manager, AddAccountRequest request) {
  std::string id = new_account_context_id();
  if (auto* q = std::get_if<ProfileRequest>(&request)) co_return co_await validate_profile(manager, id, std::move(*q));
  // Passed by reference, so the keys are not copied as a whole: they stay in the request, which
  // this coroutine owns until it ends.
  if (auto* q = std::get_if<AccessKeyRequest>(&request)) co_return validate_access_key(id, *q);
  if (auto* q = std::get_if<AssumeRoleRequest>(&request))
    co_return co_await validate_assume_role(manager, id, std::move(*q));
  if (auto* q = std::get_if<SsoRequest>(&request)) co_return validate_sso(id, *q);
  // The last kind is taken without a test. A new alternative in AddAccountRequest needs its own
  // branch above, or std::get throws std::bad_variant_access here.
  co_return validate_environment(id, std::get<EnvironmentRequest>(request));
}

}  // namespace qv::accounts
