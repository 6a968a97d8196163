/*
 * Takes the sorted work list path by path, plans each one and runs the resulting actions as tasks,
 * at most two at a time for this cycle. Plans that need no action are applied on the spot, while
 * finished actions are applied one by one in the loop's own coroutine. On a stop request or at the
 * end of the list it starts nothing new and drains the running tasks before it returns.
 */
#include "core/sync/cycle_dispatch.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>

#include "base/async/semaphore.h"
#include "core/log/log.h"
#include "core/sync/action_tasks.h"
#include "core/sync/cycle_outcomes.h"
#include "core/sync/cycle_plan.h"

namespace qv::sync {
namespace {

constexpr std::size_t kActionsPerCycle = 2;

std::uint32_t clamp_count(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// After each applied result: many changes are saved at once, a few after five seconds.
std::expected<void, CoreError> checkpoint(CycleState& state) {
  SyncBaseline& baseline = state.baseline;
  // Age alone never causes a write: an unchanged baseline is left as it is.
  if (baseline.changes() == 0) return {};
  // Looked at only when a result is applied, so changes below both limits wait for a later result
  // or for the cycle's save after the loop.
  const bool due = baseline.changes() >= kCheckpointChanges ||
                   state.clock.now() - baseline.saved_at() >= std::chrono::duration_cast<async::Clock::Duration>(kCheckpointInterval);
  if (!due) return {};
  return save_baseline(baseline, state.clock);
}

template <class Map>
auto* find_in(const Map& map, const std::string& path) {
  auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

class DispatchLoop {
 public:
  DispatchLoop(CycleState& state, DispatchInputs& inputs, boost::asio::any_io_executor executor)
      : state_(state), in_(inputs), pending_(clamp_count(inputs.work.size())), tasks_(std::move(executor)) {}

  boost::asio::awaitable<std::expected<void, CoreError>> run() {
    report_progress();
    bool stopped = false;
    std::size_t next = 0;
    for (;;) {
      if (stopped) {
        if (tasks_.running() == 0) co_return std::expected<void, CoreError>{};
        if (auto applied = co_await apply_next(); !applied) co_return applied;
        continue;
      }
      // With two tasks running, one result is applied, which frees a place before the next path is
      // planned.
      while (tasks_.running() >= kActionsPerCycle) {
        if (auto applied = co_await apply_next(); !applied) co_return applied;
      }
      // Checked after the wait above, so a stop raised during it still keeps the next path from
      // starting.
      if (in_.run.stop_flag && in_.run.stop_flag->load()) {
        QV_DEBUG(kCycleLogTarget, "stopping this sync cycle at an object boundary", log::field("job_id", state_.job_id));
        state_.clean = false;
        stopped = true;
        continue;
      }
      if (next == in_.work.size()) {
        stopped = true;
        continue;
      }
      const std::string& path = in_.work[next++];
      // The count is clamped to 32 bits, so on a longer list it reaches zero early and must not
      // wrap.
      if (pending_ > 0) --pending_;
      // Measured from the cycle's start, not from now: with a start of 1000, a path due at 1000 is
      // tried and one due at 1001 is skipped, even if its wait ends mid-cycle.
      if (const RetryEntry* backoff = state_.retry.find(path);
          backoff != nullptr && state_.started_at_ms < backoff->next_attempt_at) {
        state_.clean = false;
        continue;
      }
      if (auto planned = co_await plan(path); !planned) co_return planned;
      report_progress();
    }
  }

 private:
  boost::asio::awaitable<std::expected<void, CoreError>> plan(const std::string& path) {
    // A null fact means the path is absent there. No result is applied while the plan is awaited,
    // so the loop does not change the baseline under these pointers.
    const PathFacts facts{find_in(in_.local.entries, path), find_in(in_.remote.entries, path),
                          state_.baseline.find(path)};
    PathPlan planned = co_await plan_path_reading(path, in_.prefix, in_.direction, facts);
    auto* act = std::get_if<plans::Act>(&planned);
    if (act == nullptr) {
      apply_path_plan(state_, path, std::move(planned));
      co_return std::expected<void, CoreError>{};
    }
    // Taken only once an action is known to be needed, so other plans never wait for one of the
    // program's shared slots.
    auto permit = co_await in_.run.action_slots->acquire();
    if (!permit) co_return std::unexpected(CoreError::cancelled("Sync stopped."));
    tasks_.spawn(std::move(act->action), path, in_.actions, std::move(*permit));
    co_return std::expected<void, CoreError>{};
  }

  boost::asio::awaitable<std::expected<void, CoreError>> apply_next() {
    auto done = co_await tasks_.next_finished();
    if (!done) co_return std::unexpected(std::move(done.error()));
    // Applied before the checkpoint, so a save made now includes this result.
    apply_action_result(state_, done->path, std::move(done->result));
    if (auto saved = checkpoint(state_); !saved) co_return saved;
    report_progress();
    co_return std::expected<void, CoreError>{};
  }

  void report_progress() { state_.reporter.report_cycle_progress(pending_, tasks_.running()); }

  CycleState& state_;
  DispatchInputs& in_;
  std::uint32_t pending_;
  ActionTasks tasks_;
};

}  // namespace

// `inputs` is taken by value and lives in this coroutine's frame, which keeps the loop's reference
// to it valid until run() ends.
boost::asio::awaitable<std::expected<void, CoreError>> run_dispatch_loop(CycleState& state, DispatchInputs inputs) {
  DispatchLoop loop(state, inputs, co_await boost::asio::this_coro::executor);
  co_return co_await loop.run();
}

}  // namespace qv::sync
