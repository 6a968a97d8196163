#include "core/sync/cycle/sync_cycle.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>

#include "core/blocking/blocking.h"
#include "core/sync/cycle/cycle_dispatch.h"
#include "core/sync/cycle/cycle_files.h"
#include "core/sync/cycle/cycle_leftovers.h"
#include "core/sync/cycle/cycle_outcomes.h"
#include "core/sync/cycle/cycle_state.h"
#include "core/sync/cycle/cycle_work_list.h"
#include "core/sync/cycle/sync_root.h"
#include "core/sync/engine/sync_log_writer.h"
#include "core/sync/scan/folder_walk.h"
#include "core/sync/scan/name_folding.h"
#include "core/sync/scan/remote_listing.h"
#include "core/sync/state/baseline.h"
#include "core/sync/state/baseline_folder.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/transfer_context.h"

namespace qv::sync {
namespace {

// Room for the entries a baseline of `bytes` holds: a saved entry takes more than this, and room
// reserved but never written costs no memory.
std::size_t expected_baseline_entries(std::size_t bytes) {
  constexpr std::size_t kFewestBytesPerEntry = 128;
  return std::min(bytes / kFewestBytesPerEntry, kMaxBaselineEntries);
}

std::uint32_t backoff_files(const RetryTable& retry, std::int64_t started_at_ms) {
  std::uint32_t waiting = 0;
  for (const auto& [path, entry] : retry.files()) {
    if (entry.next_attempt_at > started_at_ms) add_count(waiting);
  }
  return waiting;
}

struct CycleScan {
  std::expected<LocalScan, CoreError> local;
  std::expected<RemoteListing, CoreError> remote;
};

// The folder and the bucket as the cycle finds them. `client` must outlive the task.
boost::asio::awaitable<CycleScan> scan_both_sides(const StoredJob& job, const SyncRunContext& context,
                                                  async::Clock::WallTime started, s3::S3ClientHandle& client,
                                                  std::size_t expected_entries) {
  FoldIndex folds(co_await probe_name_folding(job.folder, context.case_folding, context.normalization));
  const SyncListingRequest listing_request{job.account_context_id, job.bucket, job.prefix, job.folder,
                                           expected_entries};
  auto walk = walk_sync_folder(job.folder, job.prefix, context.walk_depth_limit, started, *context.clock, folds,
                               expected_entries);
  auto list = list_sync_prefix(*context.transfers->clients, client, listing_request, folds);
  CycleScan scan;
  if (folds.modes() == FoldModes{}) {
    // Names that never fold leave the walk and the listing nothing to share: the walk runs
    // while the listing waits on its pages.
    using namespace boost::asio::experimental::awaitable_operators;
    auto both = std::move(walk) && std::move(list);
    std::tie(scan.local, scan.remote) = co_await std::move(both);
  } else {
    // The listing matches keys to the local spellings the walk claimed.
    scan.local = co_await std::move(walk);
    if (scan.local) scan.remote = co_await std::move(list);
  }
  co_return scan;
}

// The cycle once its files are loaded, with both sides already scanned when `scanned` holds
// them; every entry it logs goes through the state's writer.
boost::asio::awaitable<std::expected<CycleOutcome, CoreError>> run_loaded_cycle(CycleInputs inputs,
                                                                                const SyncRunContext& context,
                                                                                CycleState& state,
                                                                                std::optional<CycleScan> scanned) {
  const async::Clock& clock = *context.clock;
  const StoredJob& job = inputs.job;
  const std::int64_t started_at_ms = state.started_at_ms;
  SyncLogEntry started;
  started.kind = SyncLogKind::CycleStarted;
  state.write_log(std::move(started));

  if (!inputs.root) {
    auto capture = capture_sync_root_off_runtime(job.folder);
    auto root = co_await std::move(capture);
    if (!root) co_return std::unexpected(std::move(root.error()));
    inputs.root = *root;
  }
  const transfer::FolderIdentity root = *inputs.root;
  if (auto chosen = check_chosen_sync_root(job.folder, root, recorded_sync_folder(state.baseline)); !chosen) {
    co_return std::unexpected(std::move(chosen.error()));
  }
  record_sync_folder(state.baseline, root);
  auto tidy_job_dir = [dir = inputs.job_dir] { return remove_job_dir_leftovers(dir); };
  co_await run_blocking_task(std::move(tidy_job_dir));

  // A redirected listing leaves the other region's client here; the actions use it too.
  s3::S3ClientHandle client = std::move(inputs.client);
  if (!scanned) {
    auto scan = scan_both_sides(job, context, inputs.started, client, state.baseline.entries().size());
    scanned.emplace(co_await std::move(scan));
  }
  std::expected<LocalScan, CoreError>& local = scanned->local;
  std::expected<RemoteListing, CoreError>& remote = scanned->remote;
  if (!local) co_return std::unexpected(std::move(local.error()));
  auto after_walk = check_sync_root_off_runtime(job.folder, root);
  if (auto here = co_await std::move(after_walk); !here) co_return std::unexpected(std::move(here.error()));
  if (!local->partials.empty() && context.transfers && context.transfers->journals && context.transfers->queue) {
    auto tidy_partials = [folder = job.folder, root, partials = local->partials,
                          journals = context.transfers->journals->dir, queue = context.transfers->queue] {
      return remove_orphan_partials(folder, root, partials, journals, *queue);
    };
    co_await run_blocking_task(std::move(tidy_partials));
  }
  // A directory the walk could not read hides what is below it: those paths are left alone,
  // and a cycle that could not look everywhere is not clean.
  if (!local->unread.empty() || !local->partly_read.empty()) state.clean = false;

  if (!remote) co_return std::unexpected(std::move(remote.error()));
  if (remote->cut_after) state.clean = false;

  report_name_problems(state, local->problems, remote->problems);
  follow_local_spellings(state.baseline, *remote, job.prefix);

  const std::vector<std::string> work = build_work_list(*local, *remote, state.baseline);
  if (auto capped = check_path_cap(work, state.baseline, *local); !capped) co_return std::unexpected(capped.error());
  prune_to_work_list(work, *local, *remote, state.retry, state.reported);

  auto actions = std::make_shared<const SyncActionContext>(
      SyncActionContext{context.transfers, client, job.bucket, job.prefix, job.folder, started_at_ms, root});
  // Named: g++ 12 destroys an aggregate temporary of a co_await expression twice.
  DispatchInputs dispatch{work, *local, *remote, job.prefix, job.direction, std::move(actions), context};
  auto dispatched = co_await run_dispatch_loop(state, std::move(dispatch));
  if (!dispatched) co_return std::unexpected(std::move(dispatched.error()));
  auto after_dispatch = check_sync_root_off_runtime(job.folder, root);
  if (auto here = co_await std::move(after_dispatch); !here) co_return std::unexpected(std::move(here.error()));

  auto save = save_baseline_off_runtime(state.baseline, clock);
  if (auto saved = co_await std::move(save); !saved) co_return std::unexpected(saved.error());
  auto save_retry = save_retry_table_off_runtime(state.retry);
  co_await std::move(save_retry);
  // What was done is kept; the cycle then ends as failed, naming why the rest was not done.
  if (context.account_gone()) co_return std::unexpected(account_removed_error(job.account_context_id));

  // Every transfer the work list wanted has run: a journal left now that no path waiting out a
  // backoff, or left alone this cycle, will take up is the remains of a killed run.
  if (!context.stop_flag.is_cancelled()) {
    auto keep = [&state, &scan = *local, &listing = *remote](std::string_view path) {
      return state.retry.find(path) != nullptr || scan.left_out(path) || listing.left_out(path);
    };
    co_await retire_orphan_sync_journals(context.transfers, job, root, std::move(keep));
  }

  const std::size_t refused = std::min<std::size_t>(remote->problems.size(), std::numeric_limits<std::uint32_t>::max());
  CycleOutcome outcome{state.counts, backoff_files(state.retry, started_at_ms), state.clean,
                       static_cast<std::uint32_t>(refused)};
  SyncLogEntry finished;
  finished.kind = SyncLogKind::CycleFinished;
  finished.counts = state.counts;
  state.write_log(std::move(finished));
  co_return outcome;
}

}  // namespace

CoreError account_removed_error(const std::string& account_context_id) {
  return CoreError::unknown_account_context(
      account_context_id,
      "This sync job's account was removed, so the sync stopped. Remove the job, or add the "
      "account again and make a new job.");
}

std::uint32_t CycleOutcome::failed_files() const {
  std::uint32_t failed = backoff_files;
  add_count(failed, refused_files);
  return failed;
}

boost::asio::awaitable<std::expected<CycleOutcome, CoreError>> run_sync_cycle(CycleInputs inputs,
                                                                              const SyncRunContext& context,
                                                                              SyncEngine& engine, ReportedSet& reported,
                                                                              CycleReporter& reporter) {
  if (context.account_gone()) co_return std::unexpected(account_removed_error(inputs.job.account_context_id));
  if (context.stop_flag.is_cancelled()) co_return CycleOutcome{};
  const async::Clock& clock = *context.clock;
  const StoredJob& job = inputs.job;

  const BaselineTarget target{job.account_context_id, job.bucket, job.prefix, job.folder};
  const std::int64_t started_at_ms = clock.unix_now_ms();
  auto read = read_baseline_off_runtime(inputs.job_dir);
  auto bytes = co_await std::move(read);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  const auto recorded = bytes->text ? trailing_sync_folder(*bytes->text) : std::nullopt;
  if (recorded && !inputs.root) {
    // A folder that cannot be captured now fails the cycle after the load, as it always has.
    auto capture = capture_sync_root_off_runtime(job.folder);
    if (auto root = co_await std::move(capture)) inputs.root = *root;
  }
  const std::size_t expected_entries = bytes->text ? expected_baseline_entries(bytes->text->size()) : 0;
  auto load = load_cycle_files(target, std::move(*bytes), inputs.job_dir, job.job_id, context.clock);
  std::optional<std::expected<CycleFiles, CoreError>> loaded;
  std::optional<CycleScan> scanned;
  if (recorded && inputs.root == recorded) {
    // The folder is the one the file records, so the chosen-folder check passes whatever the
    // parse makes of the rest: both sides are read while the baseline is parsed.
    using namespace boost::asio::experimental::awaitable_operators;
    auto scan = scan_both_sides(job, context, inputs.started, inputs.client, expected_entries);
    auto both = std::move(load) && std::move(scan);
    auto results = co_await std::move(both);
    loaded.emplace(std::move(std::get<0>(results)));
    scanned.emplace(std::move(std::get<1>(results)));
  } else {
    auto files = co_await std::move(load);
    loaded.emplace(std::move(files));
  }
  auto& files = *loaded;
  if (!files) co_return std::unexpected(std::move(files.error()));
  const auto executor = co_await boost::asio::this_coro::executor;
  auto log = SyncLogWriter::create(std::move(files->log), executor);
  const ActiveLogWriter active(engine, log);
  CycleState state{
      job.job_id,   std::move(files->baseline), std::move(files->retry), log, engine, reporter, reported, clock,
      started_at_ms};
  auto body = run_loaded_cycle(std::move(inputs), context, state, std::move(scanned));
  auto outcome = co_await std::move(body);
  // Every entry of the cycle is on disk before its run goes on or ends.
  auto flushed = log->flush();
  co_await std::move(flushed);
  co_return outcome;
}

}  // namespace qv::sync
