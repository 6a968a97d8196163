#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log/log.h"
#include "core/sync/scheduler_handle.h"

namespace qv::sync {
namespace {
constexpr std::string_view kSchedulerTarget = "quorvane_core::sync::scheduler";
}

SyncSchedulerHandle::SyncSchedulerHandle(std::shared_ptr<SyncEngine> engine_in,
                                         std::shared_ptr<browse::S3Clients> clients_in,
                                         std::shared_ptr<transfer::TransferContext> transfers_in)
    : engine(std::move(engine_in)),
      clients(std::move(clients_in)),
      transfers(std::move(transfers_in)),
      running_cycles(async::Watch<std::uint64_t>::channel(0).first) {}

boost::asio::awaitable<void> run_sync_scheduler(std::shared_ptr<SyncSchedulerHandle> handle) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // The first pass comes 5 to 6 seconds after start, spread by the clock's sub-second part.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto subsecond = now - std::chrono::duration_cast<std::chrono::seconds>(now);
  auto wait = std::chrono::seconds(5) + std::chrono::duration_cast<std::chrono::nanoseconds>(subsecond) %
                                            std::chrono::seconds(10);
  while (!handle->shutting_down.load()) {
    // Sleep in short steps so that shut-down is seen promptly.
    const auto step = std::min<std::chrono::nanoseconds>(wait, handle->pass_period);
    timer.expires_after(step);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) break;
    wait -= step;
    if (wait.count() > 0) continue;
    // No job runs here yet: the job runner publishes its cycles on the handle when it exists.
    wait = handle->pass_period;
  }
  QV_INFO(kSchedulerTarget, "the sync scheduler stopped");
}

}  // namespace qv::sync
