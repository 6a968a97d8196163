// One pass of one sync job: read both sides, compare them with the baseline, run what planning
// asks for, and leave the baseline, the retry table and the log describing the result.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "base/async/clock.h"
#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/sync/cycle/cycle_reporter.h"
#include "core/sync/cycle/job_run_record.h"
#include "core/sync/cycle/run_context.h"
#include "core/sync/jobs/job_types.h"
#include "core/sync/jobs/status_types.h"
#include "core/transfer/local/upload_walk_folder.h"

namespace qv::sync {

class SyncEngine;

struct CycleOutcome {
  SyncCycleCounts counts;
  // Retry entries still waiting out a backoff when the cycle ended.
  std::uint32_t backoff_files = 0;
  // Nothing was skipped, failed, left out or stopped; only a clean cycle is a success.
  bool clean = false;
  // Objects the listing refused: they cannot come down until they are renamed.
  std::uint32_t refused_files = 0;

  // What the job's status shows as failed.
  std::uint32_t failed_files() const;
};

struct CycleInputs {
  async::Clock::WallTime started;  // taken by the job run; the walk's hold-back measures from it
  StoredJob job;
  std::filesystem::path job_dir;
  s3::S3ClientHandle client;  // of kind Transfer; a RegionRedirect may replace it
  // The folder as the run's checks found it; the cycle stops once another or none is there.
  std::optional<transfer::FolderIdentity> root;
};

// How a cycle ends once its job's account is removed.
CoreError account_removed_error(const std::string& account_context_id);

// Every reference must outlive the returned task.
boost::asio::awaitable<std::expected<CycleOutcome, CoreError>> run_sync_cycle(CycleInputs inputs,
                                                                              const SyncRunContext& context,
                                                                              SyncEngine& engine, ReportedSet& reported,
                                                                              CycleReporter& reporter);

}  // namespace qv::sync
