/*
 * Moves a cycle's blocking disk work onto the blocking pool and hands the results back to the
 * awaiting coroutine. Each function packs its inputs into a lambda, awaits run_blocking_task and
 * turns a task that could not run into one fixed internal error, except for the retry table, which
 * just stays marked changed. A cycle's start reads the baseline bytes first, since
 * load_cycle_files takes them as input.
 */
#include "core/sync/cycle/cycle_files.h"

#include <utility>

#include "core/blocking/blocking.h"
#include "core/sync/cycle/sync_root.h"

namespace qv::sync {
namespace {

CoreError pool_failed() { return CoreError::internal("Sync could not read or write its own files."); }

}  // namespace

boost::asio::awaitable<std::expected<BaselineBytes, CoreError>> read_baseline_off_runtime(
    std::filesystem::path job_dir) {
  auto read = [job_dir = std::move(job_dir)] { return read_baseline_bytes(job_dir); };
  auto bytes = co_await run_blocking_task(std::move(read));
  if (!bytes) co_return std::unexpected(pool_failed());
  co_return std::move(*bytes);
}

boost::asio::awaitable<std::expected<CycleFiles, CoreError>> load_cycle_files(BaselineTarget target,
                                                                              BaselineBytes baseline,
                                                                              std::filesystem::path job_dir,
                                                                              std::string job_id,
                                                                              std::shared_ptr<async::Clock> clock) {
  // The task owns its inputs, so it refers to nothing in this coroutine's frame. It is mutable
  // because the baseline bytes are moved on out of the capture.
  auto load = [target = std::move(target), baseline = std::move(baseline), job_dir = std::move(job_dir),
               job_id = std::move(job_id), clock]() mutable {
    // Braces evaluate left to right, so the baseline is judged first, then the retry table is
    // read, then the log is opened.
    return CycleFiles{load_baseline(target, std::move(baseline), *clock), load_retry_table(job_dir),
                      open_sync_log(job_id, job_dir)};
  };
  auto loaded = co_await run_blocking_task(std::move(load));
  if (!loaded) co_return std::unexpected(pool_failed());
  co_return std::move(*loaded);
}

boost::asio::awaitable<std::expected<transfer::FolderIdentity, CoreError>> capture_sync_root_off_runtime(
    std::filesystem::path folder) {
  auto capture = [folder = std::move(folder)] { return capture_sync_root(folder); };
  auto captured = co_await run_blocking_task(std::move(capture));
  if (!captured) co_return std::unexpected(pool_failed());
  co_return std::move(*captured);
}

boost::asio::awaitable<std::expected<void, CoreError>> check_sync_root_off_runtime(std::filesystem::path folder,
                                                                                   transfer::FolderIdentity root) {
  auto check = [folder = std::move(folder), root] { return check_sync_root(folder, root); };
  auto checked = co_await run_blocking_task(std::move(check));
  // Two results are nested here: the outer one says whether the pool ran the task, the inner one
  // is the folder check's own answer.
  if (!checked) co_return std::unexpected(pool_failed());
  co_return std::move(*checked);
}

// Both references are used again after the write, so the baseline and the clock must outlive the
// whole await.
boost::asio::awaitable<std::expected<void, CoreError>> save_baseline_off_runtime(SyncBaseline& baseline,
                                                                                 const async::Clock& clock) {
  if (baseline.changes() == 0) co_return std::expected<void, CoreError>{};
  // Encoding happens before the await, on the caller's side, so the pool task never reads the live
  // baseline.
  auto bytes = encode_baseline(baseline);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  // Taken before the write suspends, so mark_saved is told the count these bytes cover, not one
  // read after the wait.
  const std::uint64_t written_changes = baseline.changes();
  auto write = [path = baseline.path(), bytes = std::move(*bytes)] { return write_baseline(path, bytes); };
  auto written = co_await run_blocking_task(std::move(write));
  if (!written) co_return std::unexpected(pool_failed());
  // A failed write returns before mark_saved, so the changes still count as unsaved.
  if (!*written) co_return std::unexpected(std::move(written->error()));
  baseline.mark_saved(clock.now(), written_changes);
  co_return std::expected<void, CoreError>{};
}

boost::asio::awaitable<void> save_retry_table_off_runtime(RetryTable& table) {
  if (!table.changed) co_return;
  auto save = [copy = table]() mutable {
    save_retry_table(copy);
    return copy.changed;
  };
  auto still_changed = co_await run_blocking_task(std::move(save));
  // With no answer from the pool the table stays marked changed. Otherwise it takes the flag that
  // the save left on the copy.
  table.changed = !still_changed || *still_changed;
}

}  // namespace qv::sync
