// Removing an account: out of the registry and the file first, then the clean-up of its
// stored secrets, whose failures only produce a warning for the user.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/accounts/secrets/secret_store.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

class AccountManager;

// The cleanup warning: none when every clean-up step succeeded.
boost::asio::awaitable<std::expected<std::optional<std::string>, CoreError>> remove_account_context(
    std::shared_ptr<AccountManager> manager, std::string account_context_id);

std::string removal_cleanup_warning(SecretStoreError error);

// The reply of accounts_remove: {"cleanupWarning": text or null}.
std::string remove_account_response(const std::optional<std::string>& cleanup_warning);

}  // namespace qv::accounts
