// What a cycle does with each result it gets: a path's plan, a finished action and the names it
// cannot sync. Each edits the baseline, the retry table, the counts, the clean mark and the log,
// in that order.
#pragma once

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "core/errors/core_error.h"
#include "core/sync/actions/cycle_plan.h"
#include "core/sync/actions/sync_action.h"
#include "core/sync/cycle/cycle_state.h"
#include "core/sync/scan/name_folding.h"

namespace qv::sync {

// An action task that panicked or was dropped before it answered.
struct TaskNotFinished {
  std::string err;
};

using ActionTaskResult = std::variant<SyncActionOutcome, CoreError, TaskNotFinished>;

// Any plan but Act, which the dispatch loop runs.
void apply_path_plan(CycleState& state, const std::string& path, PathPlan plan);
void apply_action_result(CycleState& state, const std::string& path, ActionTaskResult result);
// Counts a file the walk cannot send as skipped and an object the listing refused as failed;
// logs each (kind, path) once while it lasts.
void report_name_problems(CycleState& state, const std::vector<NameProblem>& walk,
                          const std::vector<NameProblem>& listing);

}  // namespace qv::sync
