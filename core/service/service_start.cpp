// Core start-up and shut-down.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <system_error>
#include <vector>

#include "core/accounts/accounts_file.h"
#include "core/service/blocking.h"
#include "core/log/log.h"
#include "core/service/service.h"
#include "core/transfer/journal_format.h"
#include "core/transfer/journal_store.h"

namespace qv {
namespace {

constexpr std::string_view kServiceTarget = "quorvane_core::service";
constexpr std::string_view kJournalTarget = "quorvane_core::transfer::journal";
constexpr std::string_view kEngineTarget = "quorvane_core::sync::engine";

// The names of a directory, in the order it gives them; a failed entry ends the list.
std::expected<std::vector<std::filesystem::path>, IoError> list_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(IoError{ec, ec.message()});
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  return entries;
}

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec) return std::unexpected(IoError{ec, ec.message()});
  return {};
}

std::string format_float(float value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

bool is_journal_temporary(const std::filesystem::path& path) {
  return path.extension() == ".tmp" && path.stem().extension() == ".jsonl";
}

}  // namespace

boost::asio::awaitable<std::expected<void, CoreError>> Core::start() {
  {
    auto guard = co_await accounts->add_lock().lock();
    if (!guard) co_return std::unexpected(CoreError::internal("The saved account list could not be read."));
    auto loaded = co_await accounts::load_accounts_file(accounts->data_dir());
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    co_await accounts->install_loaded_accounts(std::move(*loaded));
  }
  co_await seed_location_regions();
  co_await prune_unreadable_journals();
  co_return std::expected<void, CoreError>{};
}

boost::asio::awaitable<void> Core::seed_location_regions() {
  auto locations = co_await accounts->manual_locations();
  for (const auto& [account_id, list] : locations) {
    for (const accounts::ManualLocation& location : list) {
      if (location.region) browse.clients->remember_bucket_region(account_id, location.bucket, *location.region);
    }
  }
}

boost::asio::awaitable<void> Core::prune_unreadable_journals() {
  if (transfers->journals->opened.load()) {
    QV_INFO(kJournalTarget,
            "not pruning transfer journals: this run has already opened one, so a file that cannot be read here may "
            "be one it is mid-write on");
    co_return;
  }
  // Tasks are named locals: g++ 12 destroys some temporaries of a co_await expression twice.
  auto list = [dir = transfers->journals->dir] { return list_directory(dir); };
  auto entries = co_await run_blocking(std::move(list));
  if (!entries) co_return;
  std::uint64_t pruned = 0;
  for (const std::filesystem::path& entry : *entries) {
    auto remove = [entry] { return remove_file(entry); };
    if (is_journal_temporary(entry)) {
      co_await run_blocking(std::move(remove));
      continue;
    }
    if (!transfer::is_jsonl_file(entry)) continue;
    auto read = [entry]() -> std::expected<bool, IoError> {
      return transfer::read_transfer_journal_file(entry).has_value();
    };
    auto journal = co_await run_blocking(std::move(read));
    if (journal && *journal) continue;
    co_await run_blocking(std::move(remove));
    ++pruned;
  }
  if (pruned > 0) QV_INFO(kJournalTarget, "retired transfer journals nothing could read", log::field("pruned", pruned));
}

void Core::start_sync_scheduler(const boost::asio::any_io_executor& runtime) {
  if (quitting.load()) {
    QV_DEBUG(kEngineTarget, "not starting the sync scheduler: the app is quitting");
    return;
  }
  std::lock_guard lock(scheduler_mutex);
  if (scheduler) {
    QV_DEBUG(kEngineTarget, "the sync scheduler is already running");
    return;
  }
  auto handle = std::make_shared<sync::SyncSchedulerHandle>(sync, browse.clients, transfers);
  boost::asio::co_spawn(boost::asio::make_strand(runtime), sync::run_sync_scheduler(handle), boost::asio::detached);
  QV_INFO(kEngineTarget, "the sync scheduler started");
  scheduler = std::move(handle);
}

boost::asio::awaitable<void> Core::shutdown(std::chrono::milliseconds grace) {
  using namespace boost::asio::experimental::awaitable_operators;
  quitting.store(true);
  std::shared_ptr<sync::SyncSchedulerHandle> handle;
  {
    std::lock_guard lock(scheduler_mutex);
    handle = std::exchange(scheduler, nullptr);
  }
  if (!handle) co_return;
  handle->stop->store(true);
  handle->shutting_down.store(true);

  auto cycles = handle->running_cycles.subscribe();
  auto wait_for_idle = [&cycles]() -> boost::asio::awaitable<void> {
    for (;;) {
      if (*cycles.borrow_and_update() == 0) co_return;
      if (!co_await cycles.changed()) co_return;  // the scheduler dropped its sender
    }
  };
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, grace);
  auto deadline = [&timer]() -> boost::asio::awaitable<void> {
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  };
  auto outcome = co_await (wait_for_idle() || deadline());
  if (outcome.index() == 0) {
    QV_INFO(kEngineTarget, "the sync scheduler shut down");
  } else {
    const float grace_secs = std::chrono::duration<float>(grace).count();
    const std::uint64_t running = *cycles.borrow();
    QV_WARN(kEngineTarget, "quitting with sync cycles still running; their transfers resume next launch",
            log::display("grace_secs", format_float(grace_secs)), log::field("cycles", running));
  }
}

}  // namespace qv
