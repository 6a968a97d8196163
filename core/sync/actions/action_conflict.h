// Settling a path whose file and object both changed: record it when the two hold the same
// bytes, otherwise keep both versions under a conflict-copy name on the side the job's
// direction calls for.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/sync/actions/sync_action.h"
#include "core/sync/jobs/sync_direction.h"

namespace qv::sync {

// The action must carry both sides.
boost::asio::awaitable<std::expected<SyncActionOutcome, CoreError>> settle_conflict(const SyncActionContext& context,
                                                                                    SyncAction action,
                                                                                    std::string_view path,
                                                                                    SyncDirection direction);

}  // namespace qv::sync
