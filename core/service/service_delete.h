// The core's delete commands: plans, the versions list, execution and cancel.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string_view>

#include "core/delete/delete_events.h"
#include "core/delete/delete_execute.h"
#include "core/delete/delete_plan.h"
#include "core/delete/delete_requests.h"
#include "core/delete/delete_types.h"
#include "core/delete/object_versions.h"
#include "core/errors/core_error.h"

namespace qv {

class Core;

boost::asio::awaitable<std::expected<del::DeletePlan, CoreError>> objects_delete_plan(Core& core,
                                                                                      del::DeletePlanRequest request);
boost::asio::awaitable<std::expected<del::ObjectVersions, CoreError>> objects_list_versions(
    Core& core, del::ListVersionsRequest request);
// The run starts on the runtime beneath the command's strand and reports through `sink`.
boost::asio::awaitable<std::expected<del::DeleteStarted, CoreError>> objects_delete_execute(
    Core& core, del::DeleteExecuteRequest request, del::DeleteEventSink sink);
void objects_delete_cancel(Core& core, std::string_view delete_id);

}  // namespace qv
