// The account pin's operations: which AWS account an account context is tied to, and the
// refusal once its credentials lead elsewhere.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/accounts/model/account_types.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

// AccountMismatch with copies of both ids and the fixed sentence.
CoreError account_mismatch_error(std::string_view expected_account_id, std::string_view actual_account_id);

// The resolve step's check: never stores an id; a different one disables the pin.
std::expected<void, CoreError> check_account_pin(const AccountPin& pin, std::string_view account_id);

// Connect's check: an empty pin takes the id; a different one disables the pin. Does not look
// at `poisoned` (connect asks pin_is_disabled first).
std::expected<void, CoreError> record_confirmed_account(const AccountPin& pin, std::string_view account_id);

bool pin_is_disabled(const AccountPin& pin);

// For logs only: AccountPin(PinState { account_id: ..., poisoned: ... }).
std::string pin_debug_string(const AccountPin& pin);

}  // namespace qv::accounts
