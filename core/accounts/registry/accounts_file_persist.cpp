#include "core/accounts/registry/account_manager.h"
#include "core/accounts/registry/accounts_file_writer.h"

namespace qv::accounts {

boost::asio::awaitable<std::expected<void, CoreError>> persist_accounts(std::shared_ptr<AccountManager> manager) {
  // The save lock is taken before the snapshot and held to the end of the write: saves land in
  // the order their snapshots were taken.
  auto save = co_await manager->save_lock().lock();
  if (!save) co_return std::unexpected(CoreError::internal("The account list could not be saved."));
  std::vector<AccountDef> definitions;
  {
    auto read = co_await manager->registry_lock().read();
    if (!read) co_return std::unexpected(CoreError::internal("The account list could not be saved."));
    const AccountRegistry& registry = manager->registry();
    definitions.reserve(registry.order.size());
    for (const std::string& id : registry.order) {
      auto it = registry.contexts.find(id);
      if (it == registry.contexts.end() || it->second.session_only) continue;
      definitions.push_back(it->second.definition);
    }
  }
  // No ops given means the real file system, which has nothing to observe.
  if (const auto& ops = manager->options().file_ops) ops->snapshot_taken();
  co_return co_await write_accounts_file(manager->data_dir(), std::move(definitions), manager->options().file_ops);
}

}  // namespace qv::accounts
