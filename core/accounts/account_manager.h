// The account registry: every configured account, in order, and the published directory that
// the S3 side resolves accounts through.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/accounts/account_directory.h"
#include "core/accounts/account_types.h"
#include "core/accounts/secret_store.h"
#include "core/async/async_mutex.h"
#include "core/async/async_rwlock.h"

namespace qv::accounts {

struct AccountOptions {
  std::filesystem::path data_dir;
  std::string default_region = "us-east-1";
  // Every STS client of the accounts code uses this endpoint when it is set (tests).
  std::optional<std::string> sts_endpoint;
  std::shared_ptr<SecretStore> secret_store;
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

  // Makes the context of a stored or new definition, with a fresh pin and generation.
  AccountContext pin_from_stored_account_id(AccountDef definition) const;

  // Start-up installation of the definitions read from accounts.json.
  boost::asio::awaitable<void> install_loaded_accounts(std::vector<AccountDef> definitions);

  // Each account that has manual bucket locations, with a copy of them.
  boost::asio::awaitable<std::vector<std::pair<std::string, std::vector<ManualLocation>>>> manual_locations();

  // Keeps additions apart from each other and from start-up installation.
  async::AsyncMutex& add_lock() { return add_lock_; }
  async::AsyncRwLock& registry_lock() { return registry_lock_; }
  // Only under registry_lock().
  AccountRegistry& registry() { return registry_; }

  // Under the registry's write lock: rebuilds the directory from the registry and swaps it in.
  void publish_account_directory();

 private:
  std::uint64_t take_generation() const { return generation_counter_.fetch_add(1); }

  AccountOptions options_;
  async::AsyncMutex add_lock_;
  async::AsyncRwLock registry_lock_;
  AccountRegistry registry_;
  mutable std::shared_mutex directory_mutex_;
  std::shared_ptr<const std::map<std::string, AccountConnection, std::less<>>> directory_;
  mutable std::atomic<std::uint64_t> generation_counter_{0};
};

void upsert_account_context(AccountRegistry& registry, AccountContext context);

}  // namespace qv::accounts
