/*
 * Ties an account context to one AWS account id. Connect and the providers share the pin, so each
 * function given one locks its mutex. Poisoning is one-way: nothing here resets it, and
 * check_account_pin then refuses even the expected id.
 */
#include "core/accounts/connect/pin.h"

#include <mutex>

namespace qv::accounts {

CoreError account_mismatch_error(std::string_view expected_account_id, std::string_view actual_account_id) {
  return CoreError::account_mismatch(
      std::string(expected_account_id), std::string(actual_account_id),
      "The credentials for this account now belong to a different AWS account. Quorvane stopped using them. "
      "Remove the account and add it again if that change was intended.");
}

std::expected<void, CoreError> check_account_pin(const AccountPin& pin, std::string_view account_id) {
  std::lock_guard lock(pin->mutex);
  PinState& state = pin->state;
  if (state.poisoned) return std::unexpected(account_mismatch_error(state.account_id.value_or(""), account_id));
  // An empty pin lets any id through. A pin on A accepts A; given B it is poisoned, and A is
  // refused from then on.
  if (!state.account_id || *state.account_id == account_id) return {};
  state.poisoned = true;
  return std::unexpected(account_mismatch_error(*state.account_id, account_id));
}

std::expected<void, CoreError> record_confirmed_account(const AccountPin& pin, std::string_view account_id) {
  std::lock_guard lock(pin->mutex);
  PinState& state = pin->state;
  // Test and store happen under one lock, so of two first connects the later one is compared with
  // the id the earlier one stored.
  if (!state.account_id) {
    state.account_id = std::string(account_id);
    return {};
  }
  if (*state.account_id == account_id) return {};
  state.poisoned = true;
  return std::unexpected(account_mismatch_error(*state.account_id, account_id));
}

bool pin_is_disabled(const AccountPin& pin) {
  std::lock_guard lock(pin->mutex);
  return pin->state.poisoned;
}

std::string pin_debug_string(const AccountPin& pin) {
  PinState state;
  {
    std::lock_guard lock(pin->mutex);
    state = pin->state;
  }
  std::string out = "AccountPin(PinState { account_id: ";
  out += state.account_id ? "Some(\"" + *state.account_id + "\")" : std::string("None");
  out += ", poisoned: ";
  out += state.poisoned ? "true" : "false";
  out += " })";
  return out;
}

}  // namespace qv::accounts
