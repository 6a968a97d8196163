// Sending a sync path's local file to a key, checked against the plan before and against the
// file and the written object after.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "core/errors/core_error.h"
#include "core/sync/actions/sync_action.h"
#include "core/transfer/queue/sync_transfers.h"

namespace qv::sync {

// Uploads the action's file to `key` under `replace`. Uses the action's content when planning
// read it. As a conflict copy (of an Upload job) the entry keeps the object the baseline knew
// at the job's own key, and a file changed around the upload writes nothing down.
boost::asio::awaitable<std::expected<SyncActionOutcome, CoreError>> sync_upload_file(transfer::SyncReplace replace,
                                                                                     const SyncActionContext& context,
                                                                                     const SyncAction& action,
                                                                                     std::string key,
                                                                                     bool conflict_copy);

}  // namespace qv::sync
