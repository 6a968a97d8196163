// The accounts_* commands.
#include "base/json/decode.h"
#include "core/accounts/connect/mfa_submit.h"
#include "core/accounts/edit/add_request.h"
#include "core/accounts/edit/locations.h"
#include "core/accounts/edit/remove.h"
#include "core/accounts/registry/account_view.h"
#include "core/service/service.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {
namespace {

// AccountRef: {"accountContextId": text}.
std::expected<std::string, json::ReadError> read_account_ref(const json::Value& value, const std::string& path) {
  // Through `decode_request` the path starts empty. A request of `[]` for accounts_remove is
  // refused with "invalid args `request` for command `accounts_remove`: " and then this error's
  // description.
  if (!value.is_object()) return std::unexpected(json::ReadError{path, "invalid type: expected struct AccountRef"});
  std::string id;
  json::ObjectReader r(value, path);
  r.required("accountContextId", id);
  // Whether the field could be read is learnt here, so `id` must not be used before finish() has
  // succeeded.
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return id;
}

// Shared by add, connect and MFA submission, which all answer with one account. Two steps can
// fail, the core's work and the writing of the view; either error is answered in place of the
// text.
Outcome view_outcome(std::expected<accounts::AccountView, CoreError> view) {
  if (!view) return std::move(view.error());
  auto text = accounts::account_view_to_value(std::move(*view));
  if (!text) return std::move(text.error());
  return std::move(*text);
}

boost::asio::awaitable<Outcome> accounts_list(CommandCall& call) {
  // The core hands back the views with no error to test; only writing them as JSON can fail.
  auto views = co_await call.core->accounts_list();
  auto text = accounts::account_views_to_value(std::move(views));
  if (!text) co_return std::move(text.error());
  co_return std::move(*text);
}

boost::asio::awaitable<Outcome> accounts_list_profiles(CommandCall& call) {
  auto listed = co_await call.core->accounts_list_profiles();
  if (!listed) co_return std::move(listed.error());
  // No writing step here: the core's result moves into the outcome as it is.
  co_return std::move(*listed);
}

boost::asio::awaitable<Outcome> accounts_add(CommandCall& call) {
  // From here on `call.request` is wiped, even when decoding failed, so anything needed later has
  // to come from the decoded record.
  auto request = decode_secret_request<accounts::AddAccountRequest>(call, accounts::read_add_account_request);
  if (!request) co_return std::move(request.error());
  co_return view_outcome(co_await call.core->accounts_add(std::move(*request)));
}

boost::asio::awaitable<Outcome> accounts_remove(CommandCall& call) {
  auto id = decode_request<std::string>(call, read_account_ref);
  if (!id) co_return std::move(id.error());
  auto removed = co_await call.core->accounts_remove(std::move(*id));
  if (!removed) co_return std::move(removed.error());
  co_return accounts::remove_account_response(*removed);
}

// Takes the same AccountRef as accounts_remove but answers with the account's view.
boost::asio::awaitable<Outcome> accounts_connect(CommandCall& call) {
  auto id = decode_request<std::string>(call, read_account_ref);
  if (!id) co_return std::move(id.error());
  co_return view_outcome(co_await call.core->accounts_connect(std::move(*id)));
}

boost::asio::awaitable<Outcome> accounts_submit_mfa(CommandCall& call) {
  // The submission carries secrets too, so the call's copy is wiped before the core's work begins,
  // not after it.
  auto request = decode_secret_request<accounts::SubmitMfaRequest>(call, accounts::read_submit_mfa_request);
  if (!request) co_return std::move(request.error());
  co_return view_outcome(co_await call.core->accounts_submit_mfa(std::move(*request)));
}

// Answers with the view of the replaced locations, not of the whole account, and so does not go
// through `view_outcome`.
boost::asio::awaitable<Outcome> accounts_set_locations(CommandCall& call) {
  auto request = decode_request<accounts::SetLocationsRequest>(call, accounts::read_set_locations_request);
  if (!request) co_return std::move(request.error());
  auto replaced = co_await call.core->accounts_set_locations(std::move(*request));
  if (!replaced) co_return std::move(replaced.error());
  std::string text;
  accounts::serialize_location_view(*replaced, text);
  co_return text;
}

}  // namespace

// Assigning through `[]` means a second registration under the same name silently replaces the
// first. `std::less<>` lets the table be searched by string_view without building a string.
void register_accounts_commands(std::map<std::string, Handler, std::less<>>& table) {
  table["accounts_list"] = accounts_list;
  table["accounts_list_profiles"] = accounts_list_profiles;
  table["accounts_add"] = accounts_add;
  table["accounts_remove"] = accounts_remove;
  table["accounts_set_locations"] = accounts_set_locations;
  table["accounts_connect"] = accounts_connect;
  table["accounts_submit_mfa"] = accounts_submit_mfa;
}

}  // namespace qv::ipc
