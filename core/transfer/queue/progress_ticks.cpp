#include "core/transfer/queue/progress_ticks.h"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <chrono>

#include "base/async/clock.h"
#include "base/async/strand_of.h"
#include "base/async/task_end.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/queue/transfer_queue.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr auto kProgressTick = std::chrono::milliseconds(200);

// Lock held: one Progress, unless the run's closing one was sent.
void post_progress_locked(TransferQueue& queue, const std::string& transfer_id, ProgressState& progress,
                          const ProgressSnapshot& snapshot) {
  if (progress.closed.load()) return;
  if (TransferRow* row = find_transfer_row(queue, transfer_id)) row->bytes_done = snapshot.bytes_done;
  post_transfer_event(queue, TransferProgress{transfer_id, snapshot});
}

// One timer for every run: a run that ends within a tick costs no timer of its own. The clock
// is not held while asleep: a clock that wakes its sleepers when it goes must be able to go.
asio::awaitable<void> tick_progress(std::shared_ptr<TransferQueue> queue, std::weak_ptr<async::Clock> weak_clock) {
  for (;;) {
    bool slept = false;
    if (auto clock = weak_clock.lock()) {
      auto sleep = clock->sleep(kProgressTick);
      clock.reset();
      slept = (co_await std::move(sleep)).has_value();
    }
    {
      std::lock_guard lock(queue->mutex);
      if (!slept || queue->ticked.empty()) {
        queue->ticking = false;
        co_return;
      }
      const auto now = ProgressState::Clock::now();
      for (const auto& run : queue->ticked) {
        post_progress_locked(*queue, run.transfer_id, *run.progress, progress_snapshot(*run.progress, now));
      }
    }
    deliver_transfer_events(*queue);
  }
}

}  // namespace

void start_progress_ticks(const std::shared_ptr<TransferQueue>& queue, const std::shared_ptr<async::Clock>& clock,
                          const asio::any_io_executor& executor, const std::string& transfer_id,
                          const std::shared_ptr<ProgressState>& progress) {
  const ProgressSnapshot snapshot = progress_snapshot(*progress);
  bool start = false;
  {
    std::lock_guard lock(queue->mutex);
    post_progress_locked(*queue, transfer_id, *progress, snapshot);
    queue->ticked.push_back(TickedRun{transfer_id, progress});
    start = !std::exchange(queue->ticking, true);
  }
  deliver_transfer_events(*queue);
  if (!start) return;
  asio::co_spawn(async::strand_of(executor), tick_progress(queue, std::weak_ptr<async::Clock>(clock)),
                 async::TaskEnd(executor, "the progress reporter", [queue](const std::string&) {
                   // A reporter that threw is replaced by the next run that starts.
                   std::lock_guard lock(queue->mutex);
                   queue->ticking = false;
                 }));
}

void send_closing_progress(TransferQueue& queue, const std::string& transfer_id, ProgressState& progress) {
  const ProgressSnapshot snapshot = progress_snapshot(progress);
  {
    std::lock_guard lock(queue.mutex);
    post_progress_locked(queue, transfer_id, progress, snapshot);
    progress.closed.store(true);
    auto& ticked = queue.ticked;
    auto it = std::find_if(ticked.begin(), ticked.end(),
                           [&](const TickedRun& run) { return run.progress.get() == &progress; });
    if (it != ticked.end()) {
      *it = std::move(ticked.back());
      ticked.pop_back();
    }
  }
  deliver_transfer_events(queue);
}

}  // namespace qv::transfer
