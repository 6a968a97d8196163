/*
 * Builds the views of the accounts listed in the registry's order under one read lock, so they
 * form a single snapshot. A failed lock gives an empty list; an id without a context is skipped.
 */
#include "core/accounts/registry/account_view_list.h"

#include "core/accounts/registry/account_manager.h"

namespace qv::accounts {

boost::asio::awaitable<std::vector<AccountView>> list_account_views(std::shared_ptr<AccountManager> manager) {
  std::vector<AccountView> views;
  auto read = co_await manager->registry_lock().read();
  if (!read) co_return views;
  const AccountRegistry& registry = manager->registry();
  views.reserve(registry.order.size());
  for (const std::string& id : registry.order) {
    auto it = registry.contexts.find(id);
    if (it != registry.contexts.end()) views.push_back(build_account_view(it->second));
  }
  co_return views;
}

}  // namespace qv::accounts
