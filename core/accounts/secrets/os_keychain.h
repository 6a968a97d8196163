// The credential store on the desktop's Secret Service (libsecret), opened on first use.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "core/accounts/secrets/secret_store.h"

// libsecret's service object; only the implementation sees its header.
typedef struct _SecretService SecretService;

namespace qv::accounts {

class OsKeychain final : public SecretStore {
 public:
  // A locked keyring's prompt waits for the user; a call still waiting after this long is
  // given up as if no store were available, so it cannot hold a thread and the account locks.
  static constexpr std::chrono::milliseconds kCallTimeLimit{120000};

  // Touches no bus: the store is opened by the first operation.
  explicit OsKeychain(std::string service_name = "Quorvane",
                      std::chrono::milliseconds call_time_limit = kCallTimeLimit);

  std::string debug_form() const override;
  std::string_view kind() const override { return "linux-secret-service"; }
  std::expected<void, SecretStoreError> put(std::string_view key, const SecretBlob& blob) override;
  std::expected<std::optional<SecretBlob>, SecretStoreError> get(std::string_view key) override;
  std::expected<void, SecretStoreError> remove(std::string_view key) override;

  const std::string& service_name() const { return service_name_; }

 private:
  using StoreHandle = std::shared_ptr<SecretService>;

  // The kept store, opened under the mutex when there is none.
  std::expected<StoreHandle, SecretStoreError> open_store();
  // After an Unavailable failure: drop the kept store so the next call opens it afresh.
  SecretStoreError forget_store_on_unavailable(const StoreHandle& used, SecretStoreError error);

  const std::string service_name_;
  const std::chrono::milliseconds call_time_limit_;
  mutable std::mutex mutex_;
  StoreHandle store_;
};

}  // namespace qv::accounts
