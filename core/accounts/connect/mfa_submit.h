// accounts_submit_mfa: hands a one-time code to an assume-role account's MFA slot and connects
// the account at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "base/json/value.h"
#include "core/accounts/registry/account_view.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

class AccountManager;

struct SubmitMfaRequest {
  std::string account_context_id;
  std::string token_code;  // a secret: wiped, spare capacity included, when the request goes

  SubmitMfaRequest() = default;
  SubmitMfaRequest(std::string id, std::string code) : account_context_id(std::move(id)), token_code(std::move(code)) {}
  SubmitMfaRequest(SubmitMfaRequest&& other) noexcept;
  SubmitMfaRequest& operator=(SubmitMfaRequest&& other) noexcept;
  SubmitMfaRequest(const SubmitMfaRequest&) = delete;
  SubmitMfaRequest& operator=(const SubmitMfaRequest&) = delete;
  ~SubmitMfaRequest();
};

// {"accountContextId": text, "tokenCode": text}; other keys are skipped.
std::expected<SubmitMfaRequest, json::ReadError> read_submit_mfa_request(const json::Value& value,
                                                                         const std::string& path);

// Checks the code, puts it into the account's slot and connects; a failed connect empties the
// slot. The caller drops the account's cached S3 clients afterwards, whatever the outcome.
boost::asio::awaitable<std::expected<AccountView, CoreError>> submit_mfa_code(std::shared_ptr<AccountManager> manager,
                                                                              SubmitMfaRequest request);

}  // namespace qv::accounts
