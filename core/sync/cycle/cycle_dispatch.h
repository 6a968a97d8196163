// The dispatch loop of a cycle: plans the work list path by path, runs at most two actions at a
// time, applies their results as they finish and saves the baseline at its checkpoints.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/errors/core_error.h"
#include "core/sync/actions/sync_action.h"
#include "core/sync/cycle/cycle_state.h"
#include "core/sync/cycle/run_context.h"
#include "core/sync/jobs/sync_direction.h"
#include "core/sync/scan/folder_walk.h"
#include "core/sync/scan/remote_listing.h"

namespace qv::sync {

struct DispatchInputs {
  const std::vector<std::string>& work;  // ascending byte order
  const LocalScan& local;
  const RemoteListing& remote;
  std::string prefix;  // as the job stores it
  SyncDirection direction;
  std::shared_ptr<const SyncActionContext> actions;
  const SyncRunContext& run;
};

// Reports the whole work list pending first. Ends once the work list is consumed, or at an object boundary after a stop
// request, with every action waited for. Fails on a failed checkpoint or a closed action semaphore, aborting what still
// runs.
boost::asio::awaitable<std::expected<void, CoreError>> run_dispatch_loop(CycleState& state, DispatchInputs inputs);

}  // namespace qv::sync
