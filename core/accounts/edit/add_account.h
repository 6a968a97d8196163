// Adding an account: check every field, store its secret, install it, save the list.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>

#include "core/accounts/edit/add_request.h"
#include "core/accounts/model/account_types.h"
#include "core/accounts/registry/account_view.h"
#include "core/accounts/secrets/secret_blob.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

class AccountManager;

struct NewAccount {
  AccountDef definition;
  std::optional<SecretBlob> secret;
};

// Issues the id and checks the fields in the source's fixed order; the first refusal wins.
boost::asio::awaitable<std::expected<NewAccount, CoreError>> validate_new_account(
    std::shared_ptr<AccountManager> manager, AddAccountRequest request);

// A failure after the account was installed takes it out again and deletes its stored secret.
boost::asio::awaitable<std::expected<AccountView, CoreError>> add_account(std::shared_ptr<AccountManager> manager,
                                                                          AddAccountRequest request);

}  // namespace qv::accounts
