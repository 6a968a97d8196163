/*
 * Keeps accounts in two forms: a registry guarded by an async read-write lock, and an immutable
 * directory map that lookups read under a short shared lock. Changes are made in the registry
 * under its write lock and become visible to lookups when publish_account_directory swaps in a new
 * map. Each context and its directory entry share one pin, so a change to the pin's state is seen
 * without publishing again. Comparing the old map with the new one tells the listener which
 * accounts connected or left.
 */
#include "core/accounts/registry/account_manager.h"

#include <algorithm>

#include "core/accounts/model/endpoint_check.h"
#include "core/accounts/registry/profiles.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/validate/request_fields.h"

namespace qv::accounts {
namespace {
constexpr std::string_view kAccountManagerTarget = "quorvane_core::accounts::manager";
}

// Returns a copy taken under the pin's mutex. The pin must not be null.
std::optional<std::string> pinned_account_id(const AccountPin& pin) {
  std::lock_guard lock(pin->mutex);
  return pin->state.account_id;
}

// The initialisers read options_, not the moved-from parameter, which works because options_ is
// declared first in the class. The directory starts as an empty map rather than null, so lookups
// before the first publish can dereference it.
AccountManager::AccountManager(AccountOptions options)
    : options_(std::move(options)),
      sso_sessions_(std::make_shared<SsoSessions>(options_.secret_store, options_.sso_endpoints, options_.http,
                                                  options_.sso_cache, options_.clock)),
      sso_flows_(std::make_shared<SsoFlows>()),
      directory_(std::make_shared<const std::map<std::string, AccountConnection, std::less<>>>()) {}

std::expected<AccountConnection, CoreError> AccountManager::resolve_account_context(std::string_view id) const {
  std::optional<AccountConnection> found;
  {
    // Copies the entry and lets go of the lock, so the remaining checks never hold up a publish.
    // The pin's mutex is taken only afterwards, and the two locks are not nested.
    std::shared_lock lock(directory_mutex_);
    auto it = directory_->find(id);
    if (it != directory_->end()) found = it->second;
  }
  if (!found) {
    return std::unexpected(CoreError::unknown_account_context(
        std::string(id), "That account is not configured. Reload the account list."));
  }
  PinState pin;
  {
    std::lock_guard lock(found->pin->mutex);
    pin = found->pin->state;
  }
  // Tested before the provider, so a mismatched account reports the mismatch even when it is also
  // disconnected; reconnecting would be the wrong advice.
  if (pin.poisoned) {
    return std::unexpected(CoreError::account_mismatch(
        pin.account_id.value_or(""), "",
        "The credentials for this account now belong to a different AWS account. Remove the account and add it "
        "again if that change was intended."));
  }
  if (!found->provider) {
    return std::unexpected(CoreError::expired_token("This account is not connected. Connect it and try again."));
  }
  // install_loaded_accounts takes stored definitions without running the field validators, so
  // region and endpoint are checked at every resolve.
  if (auto valid = validate::validate_region_name(found->region); !valid) return std::unexpected(valid.error());
  if (found->endpoint_url) {
    if (auto valid = check_endpoint_url(*found->endpoint_url); !valid) return std::unexpected(valid.error());
  }
  found->account_context_id = std::string(id);
  return std::move(*found);
}

// Reads the entry directly instead of using the base version, which goes through
// resolve_account_context and would give nothing for a disconnected or poisoned account.
std::optional<std::uint64_t> AccountManager::provider_generation(std::string_view id) const {
  std::shared_lock lock(directory_mutex_);
  auto it = directory_->find(id);
  if (it == directory_->end()) return std::nullopt;
  return it->second.generation;
}

AccountContext AccountManager::pin_from_stored_account_id(AccountDef definition) const {
  AccountContext context;
  context.region = definition.region.value_or(options_.default_region);
  // A stored account ID is trusted only if STS can confirm it. An account with no custom endpoint
  // qualifies; one with a custom endpoint qualifies only when an STS endpoint is configured.
  // Otherwise the pin starts empty.
  const bool confirmable = !definition.endpoint.has_value() || options_.sts_endpoint.has_value();
  if (definition.confirmed_account_id && !confirmable) {
    QV_WARN(kAccountManagerTarget, "ignoring the stored account ID: this account's identity cannot be confirmed",
            log::field("context", definition.id));
  }
  context.pin = std::make_shared<AccountPinData>();
  if (definition.confirmed_account_id && confirmable) context.pin->state.account_id = definition.confirmed_account_id;
  context.last_connected_at = definition.last_connected_at;
  context.generation = take_generation();
  // Moved last, because the lines above still read the definition.
  context.definition = std::move(definition);
  return context;
}

void upsert_account_context(AccountRegistry& registry, AccountContext context) {
  std::string id = context.definition.id;
  // Must run before the insertion, which would make every id look known. Replacing an existing
  // account therefore keeps its place in the order, and only a new id goes to the end.
  if (!registry.contexts.contains(id)) registry.order.push_back(id);
  registry.contexts.insert_or_assign(std::move(id), std::move(context));
}

void AccountManager::publish_account_directory() {
  auto next = std::make_shared<std::map<std::string, AccountConnection, std::less<>>>();
  for (const auto& [id, context] : registry_.contexts) {
    AccountConnection connection;
    connection.account_context_id = id;
    connection.region = context.region;
    if (context.definition.endpoint) {
      connection.endpoint_url = context.definition.endpoint->url;
      connection.force_path_style = context.definition.endpoint->force_path_style;
    }
    connection.pin = context.pin;
    connection.provider = context.provider;
    connection.generation = context.generation;
    next->insert_or_assign(id, std::move(connection));
  }
  std::shared_ptr<const std::map<std::string, AccountConnection, std::less<>>> old;
  // A second reference to the new map, since next is moved into directory_ below and the
  // comparison still needs it. The old reference likewise keeps the previous map alive, and its
  // release happens outside the directory lock.
  std::shared_ptr<const std::map<std::string, AccountConnection, std::less<>>> now = next;
  {
    std::unique_lock lock(directory_mutex_);
    old = std::exchange(directory_, std::move(next));
  }
  std::shared_ptr<AccountChangeListener> listener;
  {
    std::lock_guard lock(listener_mutex_);
    // Copied so that the callbacks run without listener_mutex_, and a listener replaced meanwhile
    // stays alive until they finish.
    listener = listener_;
  }
  if (!listener) return;
  // A provider with a generation the old directory did not hold is a connect that succeeded.
  for (const auto& [id, connection] : *now) {
    auto was = old->find(id);
    // The end test guards the two dereferences after it. Generation 7 in both maps with a provider
    // in both is silent; 7 becoming 8, or a provider appearing under an unchanged 7, counts as a
    // connect.
    const bool fresh = was == old->end() || !was->second.provider || was->second.generation != connection.generation;
    if (connection.provider && fresh) listener->on_account_connected(id);
  }
  // An account that merely lost its provider is still in the new map, so it is not reported.
  for (const auto& [id, connection] : *old) {
    if (!now->contains(id)) listener->on_account_removed(id);
  }
}

// Takes effect from the next publish; accounts already connected are not replayed to the new
// listener.
void AccountManager::set_change_listener(std::shared_ptr<AccountChangeListener> listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

boost::asio::awaitable<void> AccountManager::install_loaded_accounts(std::vector<AccountDef> definitions) {
  auto scan = [choice = options_.profile_files] { return plaintext_profile_names(choice); };
  // The profile scan finishes before the write lock is requested, so the registry is not held
  // during it. If the scan fails, the name list is empty and the accounts load with
  // plaintext_on_disk false.
  auto scanned = co_await run_blocking_task(std::move(scan));
  const std::vector<std::string> plain_names = scanned ? std::move(*scanned) : std::vector<std::string>{};
  auto guard = co_await registry_lock_.write();
  if (!guard) co_return;
  for (AccountDef& definition : definitions) {
    AccountContext context = pin_from_stored_account_id(std::move(definition));
    if (const auto* profile = std::get_if<ProfileSource>(&context.definition.source)) {
      context.plaintext_on_disk =
          std::find(plain_names.begin(), plain_names.end(), profile->profile_name) != plain_names.end();
    }
    upsert_account_context(registry_, std::move(context));
  }
  // Published once for the whole batch while the guard is still held. The new contexts have no
  // provider yet, so no connect is announced for them.
  publish_account_directory();
  QV_INFO(kAccountManagerTarget, "loaded the account list", log::field("count", registry_.order.size()));
}

// The id is taken by value because the coroutine may suspend at the lock, when a reference to the
// caller's string could dangle.
boost::asio::awaitable<std::optional<std::string>> AccountManager::pinned_account_id_for(std::string id) {
  auto guard = co_await registry_lock_.read();
  if (!guard) co_return std::nullopt;
  auto it = registry_.contexts.find(id);
  if (it == registry_.contexts.end()) co_return std::nullopt;
  co_return pinned_account_id(it->second.pin);
}

boost::asio::awaitable<std::vector<std::pair<std::string, std::vector<ManualLocation>>>>
AccountManager::manual_locations() {
  std::vector<std::pair<std::string, std::vector<ManualLocation>>> out;
  auto guard = co_await registry_lock_.read();
  if (!guard) co_return out;
  // Walks the order list, not the map, so results follow the account order instead of sorting by
  // id.
  for (const std::string& id : registry_.order) {
    auto it = registry_.contexts.find(id);
    if (it == registry_.contexts.end() || it->second.definition.locations.empty()) continue;
    out.emplace_back(id, it->second.definition.locations);
  }
  co_return out;
}

}  // namespace qv::accounts
