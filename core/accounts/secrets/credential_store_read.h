// Credential-store calls as an asynchronous caller makes them: one task on the blocking pool
// each, awaited before the next.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/accounts/secrets/secret_store.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

// `get` of `key` on the blocking pool. None when nothing is stored; a task that ends without a
// result is Internal "The credential store task did not complete."; a failed `get` is
// `secret_store_error_to_core` for Read. The session-only secret is the registry's to check first.
boost::asio::awaitable<std::expected<std::optional<SecretBlob>, CoreError>> read_secret_from_store(
    std::shared_ptr<SecretStore> store, std::string key);

// `delete` of `key` on the blocking pool; a task that does not complete counts as Unavailable.
boost::asio::awaitable<std::expected<void, SecretStoreError>> remove_secret_from_store(
    std::shared_ptr<SecretStore> store, std::string key);

// The error of a credential-store task that ended without a result.
CoreError credential_store_task_incomplete();

}  // namespace qv::accounts
