// What the scheduler does when an account changes: a job waiting for its account runs once the
// account is connected, and the runs of a removed account stop.
#pragma once

#include <string_view>

#include "core/sync/scheduler/scheduler_state.h"

namespace qv::sync {

// Every enabled job of the account whose last run waited for it becomes due now and the
// scheduler is woken; a run under way ends due now if it too ends waiting for the account.
void wake_jobs_of_account(SyncScheduler& scheduler, std::string_view account_context_id);

// Raises the flag of every run under way for the account: their cycles start no more actions.
void stop_runs_of_account(SyncScheduler& scheduler, std::string_view account_context_id);

}  // namespace qv::sync
