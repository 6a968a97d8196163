// The paths one cycle plans, and what the cycle keeps of earlier cycles' findings for them.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/errors/core_error.h"
#include "core/sync/cycle/job_run_record.h"
#include "core/sync/scan/folder_walk.h"
#include "core/sync/scan/remote_listing.h"
#include "core/sync/state/baseline.h"
#include "core/sync/state/retry_table.h"

namespace qv::sync {

// Every path of the walk, the listing and the baseline, in ascending byte order, less what the
// walk left out: a held-back file, or anything at or below a directory it could not read, and
// what a listing cut short did not reach, whose state this cycle does not know.
std::vector<std::string> build_work_list(const LocalScan& local, const RemoteListing& remote,
                                         const SyncBaseline& baseline);

// The cap error when the job covers more paths than a baseline can track; a walk that stopped at
// the cap covers more than it found.
std::expected<void, CoreError> check_path_cap(const std::vector<std::string>& work, const SyncBaseline& baseline,
                                              const LocalScan& local);

// Drops backoffs of paths off the work list, and findings of paths that are neither on it nor
// among this cycle's name problems, so a problem that lasts is logged only once.
void prune_to_work_list(const std::vector<std::string>& work, const LocalScan& local, const RemoteListing& remote,
                        RetryTable& retry, ReportedSet& reported);

}  // namespace qv::sync
