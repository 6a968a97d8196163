/*
 * Runs one credential-store call as a task on the blocking pool and unpacks its nested result for
 * the awaiting caller. The outer layer tells whether the task ended with a result, the inner one
 * whether the store's own call worked, so the outer is tested first.
 */
#include "core/accounts/secrets/credential_store_read.h"

#include <utility>

#include "core/blocking/blocking.h"

namespace qv::accounts {

CoreError credential_store_task_incomplete() {
  return CoreError::internal("The credential store task did not complete.");
}

boost::asio::awaitable<std::expected<std::optional<SecretBlob>, CoreError>> read_secret_from_store(
    std::shared_ptr<SecretStore> store, std::string key) {
  // Named before the co_await: g++ 12 destroys co_await temporaries twice.
  auto task = [store = std::move(store), key = std::move(key)] { return store->get(key); };
  auto pending = run_blocking_task(std::move(task));
  auto finished = co_await std::move(pending);
  if (!finished) co_return std::unexpected(credential_store_task_incomplete());
  // The task did finish here, so this error is the store's own and keeps its kind through the
  // conversion.
  if (!*finished) co_return std::unexpected(secret_store_error_to_core(SecretStoreOp::Read, finished->error()));
  co_return std::move(**finished);
}

boost::asio::awaitable<std::expected<void, SecretStoreError>> remove_secret_from_store(
    std::shared_ptr<SecretStore> store, std::string key) {
  // The lambda takes over the store handle and the key, so the task depends on no local of this
  // coroutine.
  auto task = [store = std::move(store), key = std::move(key)] { return store->remove(key); };
  auto pending = run_blocking_task(std::move(task));
  auto finished = co_await std::move(pending);
  if (!finished) co_return std::unexpected(SecretStoreError::Unavailable);
  co_return std::move(*finished);
}

}  // namespace qv::accounts
