/*
 * Forwards the sign-in commands to the account flows. Start and poll each gather a new `SsoSignIn`
 * from the account manager and the core's browser, so no sign-in state is kept here between calls.
 * What links a poll or a cancel to its start is the flow id, together with the manager's flows
 * that all three work on.
 */
#include "core/service/service_sso.h"

#include "core/accounts/sso/sso_signin.h"
#include "core/service/service.h"

namespace qv {
namespace {

accounts::SsoSignIn sign_in_of(Core& core) {
  const accounts::AccountManager& manager = *core.accounts;
  // The initialisers are positional, so their order has to match the members of `SsoSignIn`.
  return accounts::SsoSignIn{manager.sso_flows(), manager.sso_sessions(), manager.options().sso_open_browser,
                             manager.options().sso_device_code_only, core.browser};
}

}  // namespace

boost::asio::awaitable<std::expected<accounts::SsoStartResponse, CoreError>> sso_start(
    Core& core, accounts::SsoStartRequest request) {
  auto op = accounts::start_sso_flow(sign_in_of(core), std::move(request));
  co_return co_await std::move(op);
}

boost::asio::awaitable<std::expected<accounts::SsoPollResponse, CoreError>> sso_poll(Core& core,
                                                                                     std::string sso_flow_id) {
  auto op = accounts::sso_poll_flow(sign_in_of(core), std::move(sso_flow_id));
  co_return co_await std::move(op);
}

boost::asio::awaitable<void> sso_cancel(Core& core, std::string sso_flow_id) {
  auto op = accounts::cancel_sso_flow(core.accounts->sso_flows(), std::move(sso_flow_id));
  co_await std::move(op);
}

}  // namespace qv
