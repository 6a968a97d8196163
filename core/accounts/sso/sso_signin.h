// Starting, completing and listing a sign-in: the work behind sso_start and sso_poll.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/accounts/sso/sso_flow.h"
#include "core/accounts/sso/sso_sessions.h"
#include "core/errors/core_error.h"
#include "core/service/browser_opener.h"

namespace qv::accounts {

// What every start and poll shares: the flow table, the sessions, the two switches and the
// desktop's URL opener.
struct SsoSignIn {
  std::shared_ptr<SsoFlows> flows;
  std::shared_ptr<SsoSessions> sessions;
  bool open_browser = true;
  bool device_code_only = false;
  std::shared_ptr<BrowserOpener> browser;
};

// The opener's wait: a desktop whose opener keeps the browser in the foreground does not hold
// the sign-in's answer back longer than this.
inline constexpr std::chrono::seconds kSsoBrowserWait{5};

// Opens the URL and waits for the opener at most kSsoBrowserWait; a failure reported in that
// time is logged and goes no further.
boost::asio::awaitable<void> open_sso_browser(const SsoSignIn& signin, std::string url);

boost::asio::awaitable<std::expected<SsoStartResponse, CoreError>> start_sso_flow(SsoSignIn signin,
                                                                                  SsoStartRequest request);

boost::asio::awaitable<std::expected<SsoPollResponse, CoreError>> sso_poll_flow(SsoSignIn signin, std::string flow_id);

// Every account, and every role of each, in the service's order; accounts one at a time.
boost::asio::awaitable<std::expected<std::vector<SsoRole>, CoreError>> list_sso_roles(
    std::shared_ptr<SsoSessions> sessions, std::string sso_region, std::string access_token);

}  // namespace qv::accounts
