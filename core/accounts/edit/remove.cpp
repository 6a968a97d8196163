/*
 * Takes an account out of the registry under the write lock, saves the list, then deletes the
 * secrets that belonged to it. The removed context is kept in a local, because its source decides
 * which secrets need deleting. An error is returned only up to the save; after that, failures are
 * logged and may become the returned warning.
 */
#include "core/accounts/edit/remove.h"

#include <variant>

#include "base/json/stream_writer.h"
#include "core/accounts/registry/account_manager.h"
#include "core/accounts/registry/accounts_file_writer.h"
#include "core/accounts/secrets/credential_store_read.h"
#include "core/accounts/sso/sso_sessions.h"
#include "core/log/log.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kRemoveTarget = "quorvane_core::accounts::manager";

// True for the sources whose secret is stored under the account's own context id: an access key,
// or an assumed role with an external id. SSO sessions are stored by start URL and handled
// separately.
bool owns_store_entry(const SourceDef& source) {
  if (std::holds_alternative<AccessKeySource>(source)) return true;
  if (const auto* role = std::get_if<AssumeRoleSource>(&source)) return role->has_external_id;
  return false;
}

}  // namespace

// Puts a sentence for the cause between a fixed opening and closing, so the user learns that the
// account is gone but the credential remains.
std::string removal_cleanup_warning(SecretStoreError error) {
  std::string_view sentence;
  switch (error) {
    case SecretStoreError::Unavailable:
      sentence =
          "No OS credential store is available, so the credential stored on this computer could not be deleted. "
          "It is still there.";
      break;
    case SecretStoreError::Rejected:
      sentence = "The OS credential store refused to delete the credential stored on this computer. It is still there.";
      break;
    case SecretStoreError::Undecodable:
      sentence =
          "The OS credential store would not give up the credential stored on this computer, so it could not "
          "be deleted. It is still there.";
      break;
  }
  return "The account was removed from Quorvane. " + std::string(sentence) +
         " Quorvane will not use it again; to delete it, use your operating system's credential manager.";
}

std::string remove_account_response(const std::optional<std::string>& cleanup_warning) {
  std::string out;
  json::StreamWriter(out).begin_object().member("cleanupWarning", cleanup_warning).end_object();
  return out;
}

boost::asio::awaitable<std::expected<std::optional<std::string>, CoreError>> remove_account_context(
    std::shared_ptr<AccountManager> manager, std::string account_context_id) {
  std::optional<AccountContext> removed;
  {
    auto write = co_await manager->registry_lock().write();
    if (!write) co_return std::unexpected(CoreError::internal("The account list is not available."));
    AccountRegistry& registry = manager->registry();
    std::erase(registry.order, account_context_id);
    auto it = registry.contexts.find(account_context_id);
    if (it != registry.contexts.end()) {
      // Moved out before the erase destroys the entry; the clean-up below still reads its source
      // and session_only flag.
      removed = std::move(it->second);
      registry.contexts.erase(it);
      manager->publish_account_directory();
    }
  }
  if (!removed) {
    co_return std::unexpected(CoreError::unknown_account_context(
        account_context_id, "That account is not configured. Reload the account list."));
  }

  auto persist = persist_accounts(manager);
  // A failed save ends the removal before any secret is deleted, so an account that may still be
  // in the file keeps its credential.
  if (auto persisted = co_await std::move(persist); !persisted) co_return std::unexpected(std::move(persisted.error()));

  manager->mfa_slots().remove(account_context_id);

  const std::shared_ptr<SecretStore> store = manager->options().secret_store;
  std::optional<std::string> warning;
  if (owns_store_entry(removed->definition.source)) {
    auto remove = remove_secret_from_store(store, account_context_id);
    auto deleted = co_await std::move(remove);
    if (!deleted) {
      QV_WARN(kRemoveTarget, "the credential store would not delete the stored credential",
              log::display("e", std::string(secret_store_error_display(deleted.error()))),
              log::field("session_only", removed->session_only), log::field("backend", store->kind()));
      // For a session-only account the failure is logged but the user gets no warning.
      if (!removed->session_only) warning = removal_cleanup_warning(deleted.error());
    }
  }

  if (const auto* sso = std::get_if<SsoSource>(&removed->definition.source)) {
    bool shared = false;
    {
      auto read = co_await manager->registry_lock().read();
      if (read) {
        for (const auto& [id, context] : manager->registry().contexts) {
          const auto* other = std::get_if<SsoSource>(&context.definition.source);
          // The account itself has already left the registry, so a match is another account that
          // still needs the session for this start URL.
          if (other && other->start_url == sso->start_url) {
            shared = true;
            break;
          }
        }
      }
    }
    if (!shared) {
      auto remove = delete_sso_session(manager->sso_sessions(), sso->start_url);
      auto deleted = co_await std::move(remove);
      if (!deleted) {
        QV_WARN(kRemoveTarget, "the credential store would not delete the stored SSO refresh token",
                log::display("e", std::string(secret_store_error_display(deleted.error()))),
                log::field("backend", store->kind()));
        // Cannot overwrite a warning from above: owns_store_entry is false for an SSO source, so
        // only one of the two clean-ups runs.
        warning = removal_cleanup_warning(deleted.error());
      }
    }
  }

  QV_INFO(kRemoveTarget, "removed an account context", log::field("context", account_context_id),
          log::field("credential_left_behind", warning.has_value()));
  co_return warning;
}

}  // namespace qv::accounts
