// One run of one stored sync job: its checks, its account and client, one cycle, and the
// status, next run time and backoff that follow.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/sync/cycle/job_run_record.h"
#include "core/sync/scheduler/scheduler_state.h"

namespace qv::sync {

// Holds the job's run lock throughout; gives the record back to the job's timing entry (or drops
// it when the job was removed) at its end. Shared, so a run whose task threw still gives it back.
boost::asio::awaitable<void> run_sync_job(std::shared_ptr<SyncScheduler> scheduler, std::string job_id,
                                          std::shared_ptr<JobRunRecord> held);

}  // namespace qv::sync
