// The core's sign-in commands: start, poll and cancel of an IAM Identity Center sign-in.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "core/accounts/sso/sso_flow.h"
#include "core/errors/core_error.h"

namespace qv {

class Core;

boost::asio::awaitable<std::expected<accounts::SsoStartResponse, CoreError>> sso_start(
    Core& core, accounts::SsoStartRequest request);
boost::asio::awaitable<std::expected<accounts::SsoPollResponse, CoreError>> sso_poll(Core& core,
                                                                                     std::string sso_flow_id);
boost::asio::awaitable<void> sso_cancel(Core& core, std::string sso_flow_id);

}  // namespace qv
