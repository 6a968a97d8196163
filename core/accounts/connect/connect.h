// Connecting an account: resolve its credentials, prove they work, confirm and pin the AWS
// account where AWS can tell, and record the outcome.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "core/accounts/registry/account_view.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

class AccountManager;

// The only operation that changes an account's status. Holds no registry lock across the
// network; the caller drops the account's cached S3 clients afterwards, whatever the outcome.
boost::asio::awaitable<std::expected<AccountView, CoreError>> connect_account_context(
    std::shared_ptr<AccountManager> manager, std::string account_context_id);

}  // namespace qv::accounts
