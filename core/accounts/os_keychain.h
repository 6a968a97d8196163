// The credential store on the desktop's Secret Service (libsecret), opened on first use.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/accounts/secret_store.h"

// libsecret's service object; only the implementation sees its header.
typedef struct _SecretService SecretService;

namespace qv::accounts {

class OsKeychain final : public SecretStore {
 public:
  // Touches no bus: the store is opened by the first operation.
  explicit OsKeychain(std::string service_name = "Quorvane");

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
  mutable std::mutex mutex_;
  StoreHandle store_;
};

}  // namespace qv::accounts
