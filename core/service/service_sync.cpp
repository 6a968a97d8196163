/*
 * Implements the sync job commands on top of the engine's stored job list. Create, update and
 * remove describe their change as an edit function, which `write_jobs` runs against the store on
 * the blocking pool; the in-memory and on-disk leftovers of a job are dealt with only after that
 * write succeeded. Work on a job's directory that must not overlap with a run takes the job's run
 * lock first. Listing, run-now and log reading start from a snapshot of the stored jobs.
 */
#include "core/service/service_sync.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/async/async_mutex.h"
#include "core/blocking/blocking.h"
#include "core/clock/clock.h"
#include "core/log/log.h"
#include "core/service/service.h"
#include "core/sync/engine/run_control.h"
#include "core/sync/engine/sync_log.h"
#include "core/sync/engine/sync_log_writer.h"
#include "core/sync/jobs/folder_checks.h"
#include "core/sync/jobs/job_dir.h"
#include "core/sync/jobs/job_edits.h"
#include "core/sync/state/job_reset.h"
#include "core/transfer/grants/grants.h"
#include "core/validate/request_fields.h"

namespace qv {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kSyncTarget = "quorvane_core::sync";
constexpr std::uint32_t kMaxLogPage = 500;

// The kind of failure goes to the log only; the caller gets the same general error for both.
CoreError write_task_failed(async::BlockingFailure failure) {
  QV_ERROR(kSyncTarget, "the sync jobs write task failed",
           log::display("err",
                        failure == async::BlockingFailure::Panicked ? "the task panicked" : "the task was cancelled"));
  return CoreError::internal("Could not save the sync jobs.");
}

sync::SyncJobView job_view(const sync::SyncEngine& engine, const sync::StoredJob& job) {
  return sync::SyncJobView{job, engine.job_status_snapshot(job)};
}

// Each account context once, in byte order, with the AWS account its pin holds when known.
asio::awaitable<sync::AccountIdMap> resolve_pinned_account_ids(Core& core, std::vector<std::string> ids) {
  std::ranges::sort(ids);
  // `unique` drops only neighbouring repeats, hence the sort before it: {b, a, b} becomes {a, b,
  // b} and then {a, b}.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  sync::AccountIdMap map;
  for (std::string& id : ids) {
    auto op = core.accounts->pinned_account_id_for(id);
    std::optional<std::string> account = co_await std::move(op);
    // An account with no known pin is left out of the map rather than entered with an empty value.
    if (account) map[std::move(id)] = std::move(*account);
  }
  co_return map;
}

std::vector<std::string> collect_job_account_ids(const sync::SyncEngine& engine) {
  std::vector<std::string> ids;
  for (sync::StoredJob& job : engine.stored_jobs_snapshot()) ids.push_back(std::move(job.account_context_id));
  return ids;
}

// Runs one write of the list on the blocking pool.
asio::awaitable<std::expected<void, CoreError>> write_jobs(const std::shared_ptr<sync::SyncJobStore>& store,
                                                           sync::SyncJobStore::Edit edit) {
  // The result has two layers: the outer one tells whether the task ran to its end, the inner one
  // whether the store accepted and saved the edit. The lambda owns its share of the store and the
  // edit.
  auto op = run_blocking_task([store, edit = std::move(edit)] { return store->write(edit); });
  auto written = co_await std::move(op);
  if (!written) co_return std::unexpected(write_task_failed(written.error()));
  co_return std::move(*written);
}

// Returns nothing on purpose: the job edit is already saved when this runs, so a failed reset is
// logged and does not turn the edit into an error.
asio::awaitable<void> reset_history(Core& core, const std::string& job_id) {
  auto dir = sync::sync_job_dir(core.sync->data_dir(), job_id);
  if (!dir) co_return;
  auto lock = sync::job_run_lock(*core.sync, job_id);
  auto held_op = lock->lock();
  // `held` has to stay a named local: it keeps the run lock until the coroutine returns, so the
  // baseline is not cleared while another holder of the lock is at work.
  auto held = co_await std::move(held_op);
  auto op = run_blocking_task([path = *dir] { return sync::reset_job_baseline(path); });
  auto reset = co_await std::move(op);
  if (!reset) {
    QV_ERROR(kSyncTarget, "the sync baseline reset task failed", log::display("err", "background task failed"),
             log::field("job_id", job_id));
    co_return;
  }
  const std::string shown = transfer::path_text(*dir);
  // Baseline and retry table report their failures separately, so one, both or neither may be
  // logged here.
  if (reset->baseline) {
    QV_WARN(kSyncTarget, "could not reset a sync job's baseline", log::display("err", reset->baseline->text),
            log::field("job_id", job_id), log::field("path", shown));
  }
  if (reset->retry_table) {
    QV_WARN(kSyncTarget, "could not reset a sync job's retry table", log::display("err", reset->retry_table->text),
            log::field("job_id", job_id), log::field("path", shown));
  }
  QV_INFO(kSyncTarget, "reset a sync job's baseline and backoffs: it now points somewhere else",
          log::field("job_id", job_id));
}

// Deletes the job's directory, or a link in its place, and follows no link: not one inside it,
// and not a "sync" folder that was replaced by a link to somewhere else.
std::optional<IoError> remove_job_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // `symlink_status` looks at the parent itself, not at what it points to. The check is needed
  // because `remove_all` does not follow a link at `dir`, but would still resolve one earlier in
  // the path.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(dir.parent_path(), ec))) {
    return IoError{std::make_error_code(std::errc::too_many_symbolic_link_levels),
                   "the folder that holds it is a link; not following it"};
  }
  std::filesystem::remove_all(dir, ec);
  // A directory that does not exist counts as removed, since a job may never have made one.
  if (ec && ec != std::errc::no_such_file_or_directory) return IoError{ec, ec.message()};
  return std::nullopt;
}

}  // namespace

std::vector<sync::SyncJobView> sync_jobs_list(Core& core) {
  std::vector<sync::SyncJobView> views;
  for (const sync::StoredJob& job : core.sync->stored_jobs_snapshot()) views.push_back(job_view(*core.sync, job));
  return views;
}

// All checks come before the job is built and written, so a refused request leaves the list as it
// was. The first check that fails decides the error.
asio::awaitable<std::expected<sync::SyncJobView, CoreError>> sync_jobs_create(Core& core,
                                                                              sync::CreateSyncJobRequest request) {
  if (auto ok = sync::check_sync_interval(request.interval_secs); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto ok = validate::validate_bucket_name(request.bucket); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto ok = validate::validate_text_field("prefix", request.prefix); !ok) {
    co_return std::unexpected(std::move(ok.error()));
  }
  if (auto account = core.account_directory->resolve_account_context(request.account_context_id); !account) {
    // Only an unknown account refuses the job. With any other error, creation goes on, so a job
    // can be set up for an account that is not connected.
    if (account.error().kind() == CoreErrorKind::UnknownAccountContext)
      co_return std::unexpected(std::move(account.error()));
    QV_DEBUG(kSyncTarget, "a sync job's account is configured but not connected",
             log::display("kind", std::string(core_error_kind_name(account.error().kind()))));
  }
  auto grant = sync::resolve_sync_folder_grant(*core.grants, core.data_dir, core.config_dir, request.folder);
  if (!grant) co_return std::unexpected(std::move(grant.error()));

  sync::StoredJob job;
  job.job_id = sync::new_sync_job_id();
  job.account_context_id = request.account_context_id;
  job.bucket = request.bucket;
  job.prefix = request.prefix;
  // Takes the path from the grant, not the folder as the request named it.
  job.folder = grant->path;
  job.direction = request.direction;
  job.interval_secs = request.interval_secs;
  job.enabled = request.enabled;
  job.created_at = unix_now_ms();

  std::vector<std::string> ids = collect_job_account_ids(*core.sync);
  // The new job is not in the stored list yet, so its account has to be added by hand. The pins
  // are looked up before the write because the edit is a plain function and cannot await.
  ids.push_back(request.account_context_id);
  auto pinned_op = resolve_pinned_account_ids(core, std::move(ids));
  sync::AccountIdMap pinned = co_await std::move(pinned_op);

  // `job` is copied into the edit, as the log line and the reply below still need it.
  auto op = write_jobs(core.sync->shared_store(), [job, pinned = std::move(pinned)](sync::JobList jobs) {
    return sync::add_job_edit(std::move(jobs), job, pinned);
  });
  if (auto written = co_await std::move(op); !written) co_return std::unexpected(std::move(written.error()));
  QV_INFO(kSyncTarget, "a sync job was created", log::field("job_id", job.job_id));
  co_return job_view(*core.sync, job);
}

asio::awaitable<std::expected<sync::SyncJobView, CoreError>> sync_jobs_update(Core& core,
                                                                              sync::UpdateSyncJobRequest request) {
  if (request.interval_secs) {
    if (auto ok = sync::check_sync_interval(*request.interval_secs); !ok) {
      co_return std::unexpected(std::move(ok.error()));
    }
  }
  // Stays empty when the request leaves the folder alone; the edit receives it in that form.
  std::optional<std::filesystem::path> folder;
  if (request.folder) {
    auto grant = sync::resolve_sync_folder_grant(*core.grants, core.data_dir, core.config_dir, *request.folder);
    if (!grant) co_return std::unexpected(std::move(grant.error()));
    folder = grant->path;
  }
  auto pinned_op = resolve_pinned_account_ids(core, collect_job_account_ids(*core.sync));
  sync::AccountIdMap pinned = co_await std::move(pinned_op);

  // Carries the edit's outcome back from the blocking pool. It is shared so that it lives as long
  // as either side, and it is read only after the write was awaited and succeeded.
  auto updated = std::make_shared<sync::UpdatedJob>();
  auto op =
      write_jobs(core.sync->shared_store(), [request, folder, pinned = std::move(pinned), updated](sync::JobList jobs) {
        return sync::update_job_edit(std::move(jobs), request, folder, pinned, *updated);
      });
  if (auto written = co_await std::move(op); !written) co_return std::unexpected(std::move(written.error()));

  // The reset is awaited before a run is requested below, so the edit does not itself ask for a
  // run against the old target's baseline.
  if (updated->target_changed) {
    auto reset_op = reset_history(core, updated->job.job_id);
    co_await std::move(reset_op);
  }
  if (updated->job.enabled) sync::request_sync_run_now(*core.sync, updated->job.job_id);
  QV_INFO(kSyncTarget, "a sync job was edited", log::field("job_id", updated->job.job_id),
          log::field("baseline_reset", updated->target_changed));
  co_return job_view(*core.sync, updated->job);
}

// Order matters: take the run lock, write the list, delete the directory, then clear the engine's
// memory. If the write fails, the directory and status remain, matching the job that is still
// listed.
asio::awaitable<std::expected<void, CoreError>> sync_jobs_remove(Core& core, sync::SyncJobRef request) {
  // A stored job whose id names no usable folder still leaves the list; no path is built from it.
  std::optional<std::filesystem::path> dir;
  // Three outcomes: a usable id gives a path, an unusable id that is stored goes on with `dir`
  // empty, and an unusable id that no job has returns the error.
  if (auto usable = sync::sync_job_dir(core.sync->data_dir(), request.job_id)) {
    dir = std::move(*usable);
  } else if (std::ranges::none_of(core.sync->stored_jobs_snapshot(),
                                  [&](const sync::StoredJob& job) { return job.job_id == request.job_id; })) {
    co_return std::unexpected(std::move(usable.error()));
  }
  auto lock = sync::job_run_lock(*core.sync, request.job_id);
  auto held_op = lock->lock();
  // Held to the end of the function, so the directory is not deleted under another holder of the
  // job's run lock.
  auto held = co_await std::move(held_op);
  const std::string id = request.job_id;
  auto op = write_jobs(core.sync->shared_store(),
                       [id](sync::JobList jobs) { return sync::remove_job_edit(std::move(jobs), id); });
  if (auto written = co_await std::move(op); !written) co_return std::unexpected(std::move(written.error()));

  if (dir) {
    auto remove_op = run_blocking_task([path = *dir] { return remove_job_dir(path); });
    auto removed = co_await std::move(remove_op);
    // Folds a task that did not finish and a deletion that failed into one value. Either is only a
    // warning, because the job has already left the list.
    std::optional<IoError> failure =
        removed ? std::move(*removed)
                : std::optional<IoError>(IoError{background_task_failed(), "background task failed"});
    if (failure) {
      QV_WARN(kSyncTarget, "could not delete a removed sync job's state directory", log::display("err", failure->text),
              log::field("path", transfer::path_text(*dir)));
    }
  }
  // Drops what the engine still keeps under this id, including a pending run request, which would
  // otherwise outlast the job.
  core.sync->drop_run_lock(id);
  core.sync->remove_status(id);
  (void)core.sync->take_run_now(id);
  QV_INFO(kSyncTarget, "a sync job was removed", log::field("job_id", id));
  co_return std::expected<void, CoreError>{};
}

// Only files a request and does not wait for the run. An unknown id is an error, while a disabled
// job gives success without a run.
std::expected<void, CoreError> sync_jobs_run_now(Core& core, const sync::SyncJobRef& request) {
  const auto jobs = core.sync->stored_jobs_snapshot();
  auto found = std::ranges::find_if(jobs, [&](const sync::StoredJob& job) { return job.job_id == request.job_id; });
  if (found == jobs.end()) return std::unexpected(sync::sync_job_gone_error(request.job_id));
  if (!found->enabled) {
    QV_DEBUG(kSyncTarget, "a disabled sync job was asked to run", log::field("job_id", request.job_id));
    return {};
  }
  sync::request_sync_run_now(*core.sync, request.job_id);
  return {};
}

asio::awaitable<std::expected<std::vector<sync::SyncLogEntry>, CoreError>> sync_log_get(
    Core& core, sync::GetSyncLogRequest request) {
  if (request.limit == 0)
    co_return std::unexpected(CoreError::invalid_input("limit", "Ask for at least one log entry."));
  // Together with the zero check this allows 1 to 500: a limit of 500 passes, 501 is refused
  // rather than cut down.
  if (request.limit > kMaxLogPage) {
    co_return std::unexpected(
        CoreError::invalid_input("limit", "At most " + std::to_string(kMaxLogPage) + " log entries at a time."));
  }
  const auto jobs = core.sync->stored_jobs_snapshot();
  // An id must belong to a stored job before a path is derived from it.
  if (std::ranges::none_of(jobs, [&](const sync::StoredJob& job) { return job.job_id == request.job_id; })) {
    co_return std::unexpected(sync::sync_job_gone_error(request.job_id));
  }
  auto dir = sync::sync_job_dir(core.sync->data_dir(), request.job_id);
  if (!dir) co_return std::unexpected(std::move(dir.error()));
  // A running cycle's entries sent so far are on disk before the page is read.
  auto flushed = sync::flush_job_log(*core.sync, request.job_id);
  co_await std::move(flushed);
  // Captures copies of the path and the paging values, so the task on the blocking pool does not
  // refer to the request.
  auto op = run_blocking_task([path = *dir, before = request.before_seq, limit = request.limit] {
    return sync::read_sync_log_page(path, before, limit);
  });
  auto page = co_await std::move(op);
  if (!page) {
    QV_ERROR(kSyncTarget, "the sync log read task failed", log::display("err", "background task failed"));
    co_return std::unexpected(CoreError::internal("Could not read the sync log."));
  }
  // Passes on the reader's own result, which may itself be an error; the branch above handles only
  // a task that did not finish.
  co_return std::move(*page);
}

std::vector<sync::SyncJobStatus> sync_subscribe(Core& core, std::shared_ptr<sync::SyncListener> listener) {
  return core.sync->sync_subscribe(std::move(listener));
}

}  // namespace qv
