// The account registry: every configured account, in order, and the published directory that
// the S3 side resolves accounts through.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/async/async_mutex.h"
#include "base/async/async_rwlock.h"
#include "core/accounts/model/account_types.h"
#include "core/accounts/registry/account_changes.h"
#include "core/accounts/registry/account_directory.h"
#include "core/accounts/registry/accounts_file_writer.h"
#include "core/accounts/registry/mfa_slot.h"
#include "core/accounts/registry/profiles_choice.h"
#include "core/accounts/secrets/secret_store.h"
#include "core/accounts/sso/sso_flow.h"
#include "core/accounts/sso/sso_sessions.h"

namespace qv::aws::http {
class HttpClient;
}

namespace qv::accounts {

struct AccountOptions {
  std::filesystem::path data_dir;
  std::string default_region = "us-east-1";
  // Every STS client of the accounts code uses this endpoint when it is set (tests).
  std::optional<std::string> sts_endpoint;
  std::shared_ptr<SecretStore> secret_store;
  ProfileFilesChoice profile_files;
  // Carries every STS request and connect check of the accounts code (plain http allowed
  // for loopback test endpoints).
  std::shared_ptr<aws::http::HttpClient> http;
  // The file-system steps of saving accounts.json; null means the real file system.
  std::shared_ptr<AccountsFileOps> file_ops;
  // Replacements of the IAM Identity Center endpoints (tests).
  SsoEndpoints sso_endpoints;
  // Sign-in: open the browser at the flow's address; always use the device code.
  bool sso_open_browser = true;
  bool sso_device_code_only = false;
  CliCacheLocation sso_cache = CliCachePlatformDefault{};
  // The wall clock of sign-in flows and sessions; null is the system's.
  std::shared_ptr<async::Clock> clock;
};

struct AccountContext {
  AccountDef definition;
  AccountStatus status = AccountStatus::Disconnected;
  std::string region;
  std::optional<std::string> principal_arn;
  std::optional<std::int64_t> credentials_expire_at;
  std::optional<std::int64_t> last_connected_at;
  AccountPin pin;
  std::optional<aws::SharedCredentialsProvider> provider;
  std::uint64_t generation = 0;
  bool plaintext_on_disk = false;
  bool session_only = false;
  // The secret of a session-only account: the credential store could not take it.
  std::optional<SecretBlob> session_secret;
};

struct AccountRegistry {
  std::vector<std::string> order;
  std::map<std::string, AccountContext, std::less<>> contexts;
};

class AccountManager final : public AccountDirectory {
 public:
  explicit AccountManager(AccountOptions options);

  const AccountOptions& options() const { return options_; }
  const std::filesystem::path& data_dir() const { return options_.data_dir; }

  std::expected<AccountConnection, CoreError> resolve_account_context(std::string_view id) const override;
  std::optional<std::uint64_t> provider_generation(std::string_view id) const override;

  // Makes the context of a stored or new definition, with a fresh pin and generation.
  AccountContext pin_from_stored_account_id(AccountDef definition) const;

  // Start-up installation of the definitions read from accounts.json.
  boost::asio::awaitable<void> install_loaded_accounts(std::vector<AccountDef> definitions);

  // The AWS account id the context's pin holds; none for an unknown id or an unconfirmed pin.
  boost::asio::awaitable<std::optional<std::string>> pinned_account_id_for(std::string id);

  // Each account that has manual bucket locations, with a copy of them.
  boost::asio::awaitable<std::vector<std::pair<std::string, std::vector<ManualLocation>>>> manual_locations();

  // Keeps additions apart from each other and from start-up installation.
  async::AsyncMutex& add_lock() { return add_lock_; }
  async::AsyncRwLock& registry_lock() { return registry_lock_; }
  // Held by persist_accounts from its snapshot to the end of its write.
  async::AsyncMutex& save_lock() { return save_lock_; }
  // Only under registry_lock().
  AccountRegistry& registry() { return registry_; }

  // Under the registry's write lock: rebuilds the directory from the registry and swaps it in,
  // then tells the listener of each account newly connected or gone.
  void publish_account_directory();
  void set_change_listener(std::shared_ptr<AccountChangeListener> listener);

  // The next provider generation; no two contexts or providers share one.
  std::uint64_t take_generation() const { return generation_counter_.fetch_add(1); }
  MfaSlots& mfa_slots() { return mfa_slots_; }
  // The one store of IAM Identity Center sessions, shared with every Sso account's provider.
  const std::shared_ptr<SsoSessions>& sso_sessions() const { return sso_sessions_; }
  // The open sign-in flows.
  const std::shared_ptr<SsoFlows>& sso_flows() const { return sso_flows_; }

 private:
  AccountOptions options_;
  async::AsyncMutex add_lock_;
  MfaSlots mfa_slots_;
  std::shared_ptr<SsoSessions> sso_sessions_;
  std::shared_ptr<SsoFlows> sso_flows_;
  async::AsyncRwLock registry_lock_;
  async::AsyncMutex save_lock_;
  AccountRegistry registry_;
  mutable std::shared_mutex directory_mutex_;
  std::shared_ptr<const std::map<std::string, AccountConnection, std::less<>>> directory_;
  mutable std::atomic<std::uint64_t> generation_counter_{0};
  std::mutex listener_mutex_;
  std::shared_ptr<AccountChangeListener> listener_;
};

void upsert_account_context(AccountRegistry& registry, AccountContext context);

}  // namespace qv::accounts
