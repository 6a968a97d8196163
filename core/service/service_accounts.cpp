// The account commands of the core: each hands its request to the account manager and keeps
// the S3 client cache in step with what changed.
#include <boost/asio/this_coro.hpp>
#include "core/accounts/connect/connect.h"
#include "core/accounts/edit/add_account.h"
#include "core/accounts/edit/remove.h"
#include "core/accounts/registry/account_view_list.h"
#include "core/accounts/registry/profiles.h"

#include "core/blocking/blocking.h"
#include "core/clock/clock.h"
#include "core/service/service.h"
#include "core/transfer/journal/journal_retire.h"

namespace qv {
namespace {

// Aborts that waited for this account (stale or unreadable journals' uploads) go now, in the
// background.
boost::asio::awaitable<void> start_pending_aborts(const Core& core, std::string account_context_id) {
  // The executor is the one the awaiting command runs on, so the aborts are started on the same
  // runtime.
  transfer::start_pending_aborts(co_await boost::asio::this_coro::executor, core.transfers->journals,
                                 core.transfers->clients, std::move(account_context_id), unix_now_ms());
}

}  // namespace

boost::asio::awaitable<std::vector<accounts::AccountView>> Core::accounts_list() {
  co_return co_await accounts::list_account_views(accounts);
}

boost::asio::awaitable<std::expected<std::string, CoreError>> Core::accounts_list_profiles() {
  // The profile choice is copied into the closure, so the blocking task does not reach back into
  // the account manager.
  auto list = [choice = accounts->options().profile_files] { return accounts::list_profiles_value(choice); };
  auto listed = co_await run_blocking_task(std::move(list));
  if (!listed) co_return std::unexpected(CoreError::internal("The AWS profiles could not be read."));
  co_return std::move(*listed);
}

boost::asio::awaitable<std::expected<accounts::AccountView, CoreError>> Core::accounts_add(
    accounts::AddAccountRequest request) {
  co_return co_await accounts::add_account(accounts, std::move(request));
}

boost::asio::awaitable<std::expected<std::optional<std::string>, CoreError>> Core::accounts_remove(
    std::string account_context_id) {
  // Noted before the first suspension, so a start-up connect that is retrying this account can see
  // that the user has acted while the removal still runs.
  accounts_acted_on.note(account_context_id);
  auto removed = co_await accounts::remove_account_context(accounts, account_context_id);
  // Done after the removal and whatever its outcome: a request running during the await could have
  // cached a client for this account again.
  browse.clients->forget_account_clients(account_context_id);
  co_return removed;
}

boost::asio::awaitable<std::expected<accounts::AccountView, CoreError>> Core::accounts_connect(
    std::string account_context_id) {
  // Only this entry notes a user action. The start-up path needs connect_account, which does not,
  // or its own attempt would look like the user's.
  accounts_acted_on.note(account_context_id);
  auto connect = connect_account(std::move(account_context_id));
  co_return co_await std::move(connect);
}

boost::asio::awaitable<std::expected<accounts::AccountView, CoreError>> Core::connect_account(
    std::string account_context_id) {
  auto connected = co_await accounts::connect_account_context(accounts, account_context_id);
  // Also done after a failed connect, so later requests build their clients anew. It drops the
  // account's learnt regions as well, those of manual locations included, which is why the seeding
  // has to follow and not precede it.
  browse.clients->forget_account_clients(account_context_id);
  co_await seed_location_regions();
  if (connected) {
    // Started only once the account is connected, as the aborts need its clients. Their outcome
    // does not change the answer.
    auto aborts = start_pending_aborts(*this, account_context_id);
    co_await std::move(aborts);
  }
  co_return connected;
}

boost::asio::awaitable<std::expected<accounts::AccountView, CoreError>> Core::accounts_submit_mfa(
    accounts::SubmitMfaRequest request) {
  // Copied because the request is moved into the call below, while the id is still needed after
  // it.
  const std::string account_context_id = request.account_context_id;
  accounts_acted_on.note(account_context_id);
  auto connected = co_await accounts::submit_mfa_code(accounts, std::move(request));
  // The same steps in the same order as in connect_account: forget, seed, then start the waiting
  // aborts.
  browse.clients->forget_account_clients(account_context_id);
  co_await seed_location_regions();
  if (connected) {
    auto aborts = start_pending_aborts(*this, account_context_id);
    co_await std::move(aborts);
  }
  co_return connected;
}

boost::asio::awaitable<std::expected<std::vector<accounts::ManualLocation>, CoreError>> Core::accounts_set_locations(
    accounts::SetLocationsRequest request) {
  const std::string account_context_id = request.account_context_id;
  accounts_acted_on.note(account_context_id);
  auto replaced = co_await accounts::set_manual_locations(accounts, account_context_id, std::move(request.locations));
  // The regions come from the list the account manager answered with, not from the request, and a
  // failed change teaches the cache nothing. Locations without a region are passed over. The
  // clients are kept, since this command leaves the credentials alone.
  if (replaced) {
    for (const accounts::ManualLocation& location : *replaced) {
      if (location.region)
        browse.clients->remember_bucket_region(account_context_id, location.bucket, *location.region);
    }
  }
  co_return replaced;
}

}  // namespace qv
