// What each kind of sync action needs of its plan, checked before any file or request is
// touched, and the condition its transfer then carries.
#pragma once

#include <expected>

#include "core/errors/core_error.h"
#include "core/sync/actions/cycle_plan.h"
#include "core/sync/jobs/sync_direction.h"
#include "core/transfer/queue/sync_transfers.h"

namespace qv::sync {

// Upload: the recorded ETag it replaces, or nothing; the file must be planned.
std::expected<transfer::SyncReplace, CoreError> upload_precondition(const SyncAction& action);
// Download: the recorded file (size, time in whole milliseconds) it replaces, or nothing; the
// object must be planned.
std::expected<transfer::SyncReplace, CoreError> download_precondition(const SyncAction& action);
// Conflict: both sides planned; the job's direction from the flag.
std::expected<SyncDirection, CoreError> conflict_direction(const SyncAction& action);

}  // namespace qv::sync
