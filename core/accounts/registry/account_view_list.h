// The views of every configured account, in the registry's order.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <vector>

#include "core/accounts/registry/account_view.h"

namespace qv::accounts {

class AccountManager;

boost::asio::awaitable<std::vector<AccountView>> list_account_views(std::shared_ptr<AccountManager> manager);

}  // namespace qv::accounts
