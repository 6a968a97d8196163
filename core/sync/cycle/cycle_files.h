// A cycle's file work on the blocking pool, so a runtime worker that transfers share never waits
// on the disk: the job's baseline, retry table and log at the start, the folder's identity, the
// baseline and retry table at the end.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/async/clock.h"
#include "core/errors/core_error.h"
#include "core/sync/engine/sync_log.h"
#include "core/sync/state/baseline.h"
#include "core/sync/state/retry_table.h"
#include "core/transfer/local/upload_walk_folder.h"

namespace qv::sync {

struct CycleFiles {
  SyncBaseline baseline;
  RetryTable retry;
  SyncLog log;
};

// Neither fails but for a pool that could not run the task: baseline.json's bytes, then the
// files judged from them and read beside them.
boost::asio::awaitable<std::expected<BaselineBytes, CoreError>> read_baseline_off_runtime(
    std::filesystem::path job_dir);
boost::asio::awaitable<std::expected<CycleFiles, CoreError>> load_cycle_files(BaselineTarget target,
                                                                              BaselineBytes baseline,
                                                                              std::filesystem::path job_dir,
                                                                              std::string job_id,
                                                                              std::shared_ptr<async::Clock> clock);

// capture_sync_root and check_sync_root.
boost::asio::awaitable<std::expected<transfer::FolderIdentity, CoreError>> capture_sync_root_off_runtime(
    std::filesystem::path folder);
boost::asio::awaitable<std::expected<void, CoreError>> check_sync_root_off_runtime(std::filesystem::path folder,
                                                                                   transfer::FolderIdentity root);

// save_baseline with only the encoded bytes written on the pool.
boost::asio::awaitable<std::expected<void, CoreError>> save_baseline_off_runtime(SyncBaseline& baseline,
                                                                                 const async::Clock& clock);

// save_retry_table on a copy of the table; the table stays marked changed when the write failed.
boost::asio::awaitable<void> save_retry_table_off_runtime(RetryTable& table);

}  // namespace qv::sync
