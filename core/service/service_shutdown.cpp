// Core shut-down: one ordered sequence of bounded steps, so quitting never waits on a peer.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <system_error>

#include "base/async/spawn.h"
#include "core/log/log.h"
#include "core/service/service.h"
#include "core/sync/engine/sync_log_writer.h"

namespace qv {
namespace {

constexpr std::string_view kServiceTarget = "quorvane_core::service";
constexpr std::string_view kEngineTarget = "quorvane_core::sync::engine";

// Cancelled tasks end at their next await; this only bounds one stuck where nothing awaits.
constexpr std::chrono::milliseconds kCancelledTasksGrace = std::chrono::seconds(2);

std::string format_float(float value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// True when `op` ended before `limit` passed.
boost::asio::awaitable<bool> within(boost::asio::awaitable<void> op, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto deadline = [&timer]() -> boost::asio::awaitable<void> {
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  };
  auto outcome = co_await (std::move(op) || deadline());
  co_return outcome.index() == 0;
}

// Stops the scheduler and gives its running cycles `grace` to finish.
boost::asio::awaitable<void> stop_sync_scheduler(Core& core, std::chrono::milliseconds grace) {
  std::shared_ptr<sync::SyncScheduler> handle;
  {
    std::lock_guard lock(core.scheduler_mutex);
    handle = std::exchange(core.scheduler, nullptr);
  }
  if (!handle) co_return;
  core.accounts->set_change_listener(nullptr);
  handle->stop.cancel();
  handle->shutting_down.store(true);
  // Ends a scheduler waiting between passes now, not at its next tick.
  handle->engine->wake_signal().notify_waiters();

  auto cycles = handle->running_cycles.subscribe();
  auto wait_for_idle = [&cycles]() -> boost::asio::awaitable<void> {
    for (;;) {
      if (*cycles.borrow_and_update() == 0) co_return;
      if (!co_await cycles.changed()) co_return;  // the scheduler dropped its sender
    }
  };
  auto idle = within(wait_for_idle(), grace);
  if (co_await std::move(idle)) {
    QV_INFO(kEngineTarget, "the sync scheduler shut down");
  } else {
    const float grace_secs = std::chrono::duration<float>(grace).count();
    const std::uint64_t running = *cycles.borrow();
    QV_WARN(kEngineTarget, "quitting with sync cycles still running; their transfers resume next launch",
            log::display("grace_secs", format_float(grace_secs)), log::field("cycles", running));
  }
  // What the cycles logged so far, also those still running past the grace, reaches the disk.
  auto flushed = sync::flush_job_logs(*handle->engine);
  co_await std::move(flushed);
}

// Cancels every task still running (transfers, listings, copies, deletes, cycles past their
// grace) and waits for them to end, so none is left suspended at exit. A transfer cut off here
// keeps its journal and resumes at the next start.
boost::asio::awaitable<void> cancel_running_tasks(std::chrono::milliseconds grace) {
  async::TaskSet* tasks = async::task_set_of(co_await boost::asio::this_coro::executor);
  if (!tasks) co_return;
  const std::size_t running = tasks->size();
  if (running == 0) co_return;
  tasks->cancel_from_now();
  auto wait_all = [tasks]() -> boost::asio::awaitable<void> { (void)co_await tasks->wait_all(); };
  auto ended = within(wait_all(), grace);
  if (co_await std::move(ended)) {
    QV_INFO(kServiceTarget, "cancelled the tasks still running", log::field("tasks", running));
  } else {
    QV_WARN(kServiceTarget, "quitting with tasks that did not end when cancelled", log::field("tasks", tasks->size()));
  }
}

}  // namespace

boost::asio::awaitable<void> Core::shutdown(std::chrono::milliseconds grace) {
  // 1. Nothing new starts from here on.
  quitting.store(true);
  // 2. Sync cycles get their grace to finish what they do.
  auto scheduler_stopped = stop_sync_scheduler(*this, grace);
  co_await std::move(scheduler_stopped);
  // 3. What still runs is cancelled, not dropped.
  auto cancelled = cancel_running_tasks(kCancelledTasksGrace);
  co_await std::move(cancelled);
}

}  // namespace qv
