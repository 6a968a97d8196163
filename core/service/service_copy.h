// The core's copy planning command.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "core/copy/copy_plan.h"
#include "core/copy/copy_plan_request.h"
#include "core/errors/core_error.h"

namespace qv {

class Core;

// Builds the plan, then stores it with an expiry counted from its completion.
boost::asio::awaitable<std::expected<copy::CopyPlan, CoreError>> transfers_plan_copy(Core& core,
                                                                                     copy::CopyPlanRequest request);

}  // namespace qv
