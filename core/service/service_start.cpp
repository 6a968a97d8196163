// Core start-up.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <set>
#include <system_error>
#include <vector>

#include "base/async/notify.h"
#include "base/async/spawn.h"
#include "base/async/task_end.h"
#include "core/accounts/registry/accounts_file.h"
#include "core/clock/clock.h"
#include "core/log/log.h"
#include "core/service/service.h"
#include "core/sync/scheduler/scheduler_accounts.h"
#include "core/transfer/journal/journal_retire.h"
#include "core/transfer/journal/journal_scan.h"

namespace qv {
namespace {

constexpr std::string_view kServiceTarget = "quorvane_core::service";
constexpr std::string_view kEngineTarget = "quorvane_core::sync::engine";

// Hands account changes to the scheduler while it runs; the accounts know nothing of sync.
class SchedulerAccountListener final : public accounts::AccountChangeListener {
 public:
  explicit SchedulerAccountListener(std::weak_ptr<sync::SyncScheduler> scheduler) : scheduler_(std::move(scheduler)) {}
  void on_account_connected(std::string_view account_context_id) override {
    if (auto scheduler = scheduler_.lock()) sync::wake_jobs_of_account(*scheduler, account_context_id);
  }
  void on_account_removed(std::string_view account_context_id) override {
    if (auto scheduler = scheduler_.lock()) sync::stop_runs_of_account(*scheduler, account_context_id);
  }

 private:
  // Weak, so that the listener the accounts hold does not keep the scheduler alive. Once it is
  // gone, `lock()` gives null and both callbacks do nothing.
  std::weak_ptr<sync::SyncScheduler> scheduler_;
};

}  // namespace

// Accounts come first, because the region seeding reads their locations. A failed lock or load
// ends the start with an error, and neither the seeding nor the journal pruning runs.
boost::asio::awaitable<std::expected<void, CoreError>> Core::start() {
  {
    // Held across both load and install, so another holder of the add lock cannot change the list
    // between them. The block ends before the seeding, which runs without the lock.
    auto guard = co_await accounts->add_lock().lock();
    if (!guard) co_return std::unexpected(CoreError::internal("The saved account list could not be read."));
    auto loaded = co_await accounts::load_accounts_file(accounts->data_dir());
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    co_await accounts->install_loaded_accounts(std::move(*loaded));
  }
  co_await seed_location_regions();
  co_await transfer::prune_journals_at_start(*transfers->journals);
  co_return std::expected<void, CoreError>{};
}

boost::asio::awaitable<void> Core::seed_location_regions() {
  auto locations = co_await accounts->manual_locations();
  for (const auto& [account_id, list] : locations) {
    for (const accounts::ManualLocation& location : list) {
      // A location without a region is skipped, so the cache is not given an empty one.
      if (location.region) browse.clients->remember_bucket_region(account_id, location.bucket, *location.region);
    }
  }
}

boost::asio::awaitable<void> Core::resume_transfers_at_start() {
  co_await transfer::retire_stale_journals(*transfers->journals, *transfers->clients, unix_now_ms());
}

void Core::start_sync_scheduler(const boost::asio::any_io_executor& runtime) {
  if (quitting.load()) {
    QV_DEBUG(kEngineTarget, "not starting the sync scheduler: the app is quitting");
    return;
  }
  // Covers the check and the store at the end, so two callers cannot both create a scheduler.
  // Shutdown takes the handle out under the same mutex.
  std::lock_guard lock(scheduler_mutex);
  if (scheduler) {
    QV_DEBUG(kEngineTarget, "the sync scheduler is already running");
    return;
  }
  auto handle =
      std::make_shared<sync::SyncScheduler>(sync, browse.clients, transfers, transfers->clock, runtime, config_dir);
  // Set before the task is spawned, so account changes already reach the scheduler when its first
  // pass runs.
  accounts->set_change_listener(std::make_shared<SchedulerAccountListener>(handle));
  async::spawn_task(runtime, sync::run_sync_scheduler(handle), async::TaskEnd(runtime, "the sync scheduler"));
  QV_INFO(kEngineTarget, "the sync scheduler started");
  // Moved last, since the listener and the task are both made from `handle`.
  scheduler = std::move(handle);
}

// Picks the accounts worth a background connect: used by an enabled job, disconnected now, and
// connected at some time before. With an enabled job on A and a disabled one on B, only A can be
// returned.
boost::asio::awaitable<std::vector<std::string>> Core::sync_accounts_to_connect() {
  std::set<std::string, std::less<>> used;
  for (const sync::StoredJob& job : sync->stored_jobs_snapshot()) {
    if (job.enabled) used.insert(job.account_context_id);
  }
  std::vector<std::string> ids;
  if (used.empty() || quitting.load()) co_return ids;
  for (accounts::AccountView& view : co_await accounts_list()) {
    // Never connected: the user has not yet shown the account works, so nothing is tried behind
    // their back.
    if (view.status != accounts::AccountStatus::Disconnected || !view.last_connected_at) continue;
    if (used.contains(view.account_context_id)) ids.push_back(std::move(view.account_context_id));
  }
  co_return ids;
}

}  // namespace qv
