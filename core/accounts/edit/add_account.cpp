/*
 * Adds one account in steps: validate the request, store its secret, install the account in the
 * registry, save the account list, return a view. From the secret step on, the add lock is held to
 * the end, while the registry lock is taken only for short stretches, so other commands can see
 * the account before the list is saved. If the credential store is unavailable, the secret stays
 * in memory with the account. A failed install or save goes through undo_add, which takes the
 * account out first and deletes its stored secret last.
 */
#include "core/accounts/edit/add_account.h"

#include <algorithm>

#include "core/accounts/registry/account_manager.h"
#include "core/accounts/registry/accounts_file_writer.h"
#include "core/accounts/registry/profiles.h"
#include "core/accounts/secrets/credential_store_read.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kAddAccountTarget = "quorvane_core::accounts::manager";

struct PutOutcome {
  // True when the store reported itself unavailable: the add still goes on, and the caller keeps
  // the secret in memory.
  bool session_only = false;
};

// The result has two layers: the outer one says whether the blocking task completed, the inner one
// what the store answered. Only an unavailable store becomes a session-only success; other store
// errors end the add.
boost::asio::awaitable<std::expected<PutOutcome, CoreError>> put_secret(std::shared_ptr<SecretStore> store,
                                                                        std::string id, SecretBlob secret) {
  // The task gets its own copies of the store pointer and the id, because both are needed again
  // below if the task is lost.
  auto put = [store, id, secret = std::move(secret)] { return store->put(id, secret); };
  auto stored = co_await run_blocking_task(std::move(put));
  if (!stored) {
    // The put may have landed before its task was lost: take it out again, so a failed add
    // leaves no secret behind.
    auto remove = [store, id] { return store->remove(id); };
    auto removed = co_await run_blocking_task(std::move(remove));
    if (!removed || !*removed)
      QV_WARN(kAddAccountTarget, "the credential store would not delete the stored credential",
              log::field("context", id));
    co_return std::unexpected(credential_store_task_incomplete());
  }
  if (*stored) co_return PutOutcome{false};
  CoreError error = secret_store_error_to_core(SecretStoreOp::Store, stored->error());
  if (error.kind() != CoreErrorKind::CredentialStoreUnavailable) co_return std::unexpected(std::move(error));
  QV_WARN(kAddAccountTarget, error.message(), log::field("context", id));
  co_return PutOutcome{true};
}

// Takes the new account out again and deletes the secret this add stored, so a failed add
// leaves nothing behind.
boost::asio::awaitable<void> undo_add(std::shared_ptr<AccountManager> manager, std::string id, bool secret_stored) {
  bool removed = false;
  {
    auto write = co_await manager->registry_lock().write();
    if (write) {
      AccountRegistry& registry = manager->registry();
      // The map and the order list must lose the id together. Nothing is erased when the add
      // failed before the install, and then there is no new directory to publish and no list to
      // save again.
      removed = registry.contexts.erase(id) > 0;
      std::erase(registry.order, id);
      if (removed) manager->publish_account_directory();
    }
  }
  // Another command may have saved the list while the account was in it: save it again before
  // the secret goes, so a saved list names the account only while its secret is still stored.
  if (removed) {
    // The result is dropped: the caller already has an error to return, and the secret is removed
    // whether or not this save works.
    auto persist = persist_accounts(manager);
    (void)co_await std::move(persist);
  }
  if (secret_stored) {
    auto remove = [store = manager->options().secret_store, id] { return store->remove(id); };
    auto deleted = co_await run_blocking_task(std::move(remove));
    if (!deleted || !*deleted) {
      QV_WARN(kAddAccountTarget, "the credential store would not delete the stored credential",
              log::display("e", deleted ? std::string(secret_store_error_display(deleted->error()))
                                        : std::string("the credential store task did not complete")),
              log::field("context", id));
    }
  }
}

}  // namespace

boost::asio::awaitable<std::expected<AccountView, CoreError>> add_account(std::shared_ptr<AccountManager> manager,
                                                                          AddAccountRequest request) {
  auto validate = validate_new_account(manager, std::move(request));
  auto validated = co_await std::move(validate);
  if (!validated) co_return std::unexpected(std::move(validated.error()));
  NewAccount account = std::move(*validated);
  // The id and the source kind are copied out here because the definition is moved into the
  // context further down.
  const std::string id = account.definition.id;
  const CredentialSource source = credential_source(account.definition.source);

  // Taken after validation, so a refused request does not wait for another add.
  auto add_guard = co_await manager->add_lock().lock();
  if (!add_guard) co_return std::unexpected(CoreError::internal("The account could not be added."));

  bool session_only = false;
  if (account.secret) {
    // The secret goes in before the account is installed, so no command can find the account
    // before its secret is in place. put_secret gets a copy, as the session-only path still needs
    // the original.
    auto put = put_secret(manager->options().secret_store, id, *account.secret);
    auto stored = co_await std::move(put);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    session_only = stored->session_only;
  }
  // This decides whether an undo touches the store. An access key added while the store is
  // unavailable gives session_only true and secret_stored false, so there is nothing to delete.
  const bool secret_stored = account.secret.has_value() && !session_only;

  // The profile files are read before the write lock is taken, so the registry is not blocked
  // meanwhile. A scan that does not complete counts as an empty list and does not stop the add.
  auto scan = [choice = manager->options().profile_files] { return plaintext_profile_names(choice); };
  auto scanned = co_await run_blocking_task(std::move(scan));
  const std::vector<std::string> plain_names = scanned ? std::move(*scanned) : std::vector<std::string>{};

  {
    auto write = co_await manager->registry_lock().write();
    if (!write) {
      // The account is not installed yet, so only the stored secret is left to take back.
      auto undo = undo_add(manager, id, secret_stored);
      co_await std::move(undo);
      co_return std::unexpected(CoreError::internal("The account could not be added."));
    }
    AccountContext context = manager->pin_from_stored_account_id(std::move(account.definition));
    if (const auto* profile = std::get_if<ProfileSource>(&context.definition.source)) {
      context.plaintext_on_disk =
          std::find(plain_names.begin(), plain_names.end(), profile->profile_name) != plain_names.end();
    }
    if (session_only) {
      context.session_only = true;
      context.session_secret = std::move(account.secret);
    }
    upsert_account_context(manager->registry(), std::move(context));
    manager->publish_account_directory();
  }
  // The store or the context has the secret by now. A moved-from optional still holds a value, so
  // this also runs after the session-only move.
  if (account.secret) drop_secret_blob(*account.secret);

  auto persist = persist_accounts(manager);
  if (auto persisted = co_await std::move(persist); !persisted) {
    auto undo = undo_add(manager, id, secret_stored);
    co_await std::move(undo);
    co_return std::unexpected(std::move(persisted.error()));
  }

  std::optional<AccountView> view;
  {
    auto read = co_await manager->registry_lock().read();
    if (!read) co_return std::unexpected(CoreError::internal("The account could not be added."));
    auto it = manager->registry().contexts.find(id);
    // The registry lock was released after the install, so another command may have removed the
    // account since.
    if (it == manager->registry().contexts.end()) {
      co_return std::unexpected(
          CoreError::unknown_account_context(id, "That account is not configured. Reload the account list."));
    }
    view = build_account_view(it->second);
    QV_INFO(kAddAccountTarget, "added an account context", log::field("context", id),
            log::field("source", credential_source_name(source)), log::field("session_only", session_only));
  }
  co_return std::move(*view);
}

}  // namespace qv::accounts
