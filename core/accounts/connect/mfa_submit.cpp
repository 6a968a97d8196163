/*
 * Carries a one-time code from the request JSON into a connect. The code is checked for shape and
 * the account for an MFA device before anything is stored, so a bad request leaves the slot as it
 * was. The connect then builds a new provider that finds the same slot by account id. Each copy of
 * the code held by a request is wiped once it is moved, used or destroyed.
 */
#include "core/accounts/connect/mfa_submit.h"

#include "base/json/decode.h"
#include "base/text/unicode_space.h"
#include "core/accounts/connect/connect.h"
#include "core/accounts/registry/account_manager.h"
#include "core/accounts/secrets/secret_blob.h"

namespace qv::accounts {
namespace {

bool is_mfa_code(std::string_view code) {
  // Accepts ASCII digits only: "012345" passes with its leading zero, while "12345" and
  // "123456789" fail on length.
  if (code.size() < 6 || code.size() > 8) return false;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The account must be an assumed role with an MFA device; the read lock is held only here.
boost::asio::awaitable<std::expected<void, CoreError>> check_account_uses_mfa(std::shared_ptr<AccountManager> manager,
                                                                              std::string account_context_id) {
  auto guard = co_await manager->registry_lock().read();
  if (!guard) co_return std::unexpected(CoreError::internal("The account registry is shutting down."));
  auto& contexts = manager->registry().contexts;
  auto it = contexts.find(account_context_id);
  if (it == contexts.end()) {
    co_return std::unexpected(CoreError::unknown_account_context(
        std::move(account_context_id), "That account is not configured. Reload the account list."));
  }
  const auto* role = std::get_if<AssumeRoleSource>(&it->second.definition.source);
  if (!role || !role->mfa_serial) {
    co_return std::unexpected(CoreError::invalid_input("accountContextId", "This account does not use an MFA device."));
  }
  co_return std::expected<void, CoreError>();
}

}  // namespace

SubmitMfaRequest::SubmitMfaRequest(SubmitMfaRequest&& other) noexcept
    : account_context_id(std::move(other.account_context_id)), token_code(std::move(other.token_code)) {
  // A moved-from string may still hold its characters, above all a short one stored inside the
  // object itself, as a six-digit code usually is.
  wipe_secret_text(other.token_code);
}

SubmitMfaRequest& SubmitMfaRequest::operator=(SubmitMfaRequest&& other) noexcept {
  if (this != &other) {
    // The old code is wiped first, because the assignment may release its buffer unwiped. The
    // self-assignment test keeps an object from wiping its own code.
    wipe_secret_text(token_code);
    account_context_id = std::move(other.account_context_id);
    token_code = std::move(other.token_code);
    wipe_secret_text(other.token_code);
  }
  return *this;
}

SubmitMfaRequest::~SubmitMfaRequest() { wipe_secret_text(token_code); }

std::expected<SubmitMfaRequest, json::ReadError> read_submit_mfa_request(const json::Value& value,
                                                                         const std::string& path) {
  SubmitMfaRequest request;
  json::ObjectReader reader(value, path);
  reader.required("accountContextId", request.account_context_id).required("tokenCode", request.token_code);
  // On an error the local request is destroyed, which wipes a code that was already read.
  if (auto done = reader.finish(json::UnknownMembers::Ignore); !done) return std::unexpected(std::move(done.error()));
  return request;
}

boost::asio::awaitable<std::expected<AccountView, CoreError>> submit_mfa_code(std::shared_ptr<AccountManager> manager,
                                                                              SubmitMfaRequest request) {
  // A view into request.token_code, so it is valid only until that string is wiped below.
  const std::string_view trimmed = trim_unicode_space(request.token_code);
  if (!is_mfa_code(trimmed)) {
    co_return std::unexpected(CoreError::invalid_input("tokenCode", "An MFA code is 6 to 8 digits."));
  }
  auto check = check_account_uses_mfa(manager, request.account_context_id);
  if (auto checked = co_await std::move(check); !checked) co_return std::unexpected(std::move(checked.error()));

  // The provider build looks up its slot with this same id, which is how the code reaches the
  // AssumeRole call.
  std::shared_ptr<MfaSlot> slot = mfa_slot_for(manager->mfa_slots(), request.account_context_id);
  put_mfa_code(*slot, std::string(trimmed));
  wipe_secret_text(request.token_code);

  auto connect = connect_account_context(manager, request.account_context_id);
  auto connected = co_await std::move(connect);
  // Keeps a code left over from a failed attempt from being picked up by a later connect.
  if (!connected) clear_mfa_slot(*slot);
  co_return connected;
}

}  // namespace qv::accounts
