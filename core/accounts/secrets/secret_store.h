// The desktop credential store as the core sees it: one secret blob per key.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/secrets/secret_blob.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

enum class SecretStoreError { Unavailable, Rejected, Undecodable };
enum class SecretStoreOp { Store, Read };

// The log text of a failure (the field `e` of callers' log lines).
std::string_view secret_store_error_display(SecretStoreError error);

// The user-facing error of a failed store or read.
CoreError secret_store_error_to_core(SecretStoreOp op, SecretStoreError error);

// Every call blocks on the session bus: run each one on the blocking pool.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  virtual std::string debug_form() const = 0;
  // The backend's name, logged in the field `backend`.
  virtual std::string_view kind() const = 0;
  // Stores `blob` under `key`, replacing what was there.
  virtual std::expected<void, SecretStoreError> put(std::string_view key, const SecretBlob& blob) = 0;
  // None when nothing is stored under `key`.
  virtual std::expected<std::optional<SecretBlob>, SecretStoreError> get(std::string_view key) = 0;
  // Succeeds also when nothing was stored under `key`.
  virtual std::expected<void, SecretStoreError> remove(std::string_view key) = 0;
};

}  // namespace qv::accounts
