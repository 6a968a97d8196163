#include "core/sync/cycle/cycle_dispatch.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <deque>
#include <limits>

#include "base/async/oneshot.h"
#include "base/async/semaphore.h"
#include "base/async/task_set.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/sync/actions/cycle_plan.h"
#include "core/sync/actions/local_content.h"
#include "core/sync/cycle/action_tasks.h"
#include "core/sync/cycle/checkpoint_rule.h"
#include "core/sync/cycle/cycle_outcomes.h"
#include "core/sync/cycle/sync_root.h"

namespace qv::sync {
namespace {

constexpr std::size_t kActionsPerCycle = 2;
// Small files planning reads are read a batch at a time: at most this many files, paths looked
// at and bytes, each file under a megabyte.
constexpr std::size_t kReadAheadFiles = 64;
constexpr std::size_t kReadAheadLook = 256;
constexpr std::uint64_t kReadAheadBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kReadAheadFileBytes = std::uint64_t{1} << 20;

std::uint32_t clamp_count(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

bool due_for_checkpoint(const CycleState& state) {
  const SyncBaseline& baseline = state.baseline;
  return checkpoint_due(baseline.changes(), baseline.entries().size(), state.clock.now() - baseline.saved_at());
}

using SavedAt = std::expected<async::Clock::Instant, CoreError>;

// Only the encoded bytes go to the pool: no copy of the entries, and nothing of the cycle's
// own for a cycle that gives up meanwhile.
boost::asio::awaitable<void> write_checkpoint(std::filesystem::path path, std::string bytes,
                                              std::shared_ptr<async::Clock> clock,
                                              async::OneShot<SavedAt>::Sender landed) {
  auto write = [path = std::move(path), bytes = std::move(bytes), clock]() -> SavedAt {
    if (auto written = write_baseline(path, bytes); !written) return std::unexpected(std::move(written.error()));
    return clock->now();
  };
  auto done = co_await run_blocking_task(std::move(write));
  (void)std::move(landed).send(done ? std::move(*done) : SavedAt(std::unexpect, CoreError::cancelled("Sync stopped.")));
}

template <class Map>
auto* find_in(const Map& map, const std::string& path) {
  auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

class DispatchLoop {
 public:
  DispatchLoop(CycleState& state, DispatchInputs& inputs, boost::asio::any_io_executor executor)
      : state_(state), in_(inputs), pending_(clamp_count(inputs.work.size())), tasks_(executor), writes_(executor) {}

  boost::asio::awaitable<std::expected<void, CoreError>> run() {
    auto ended = co_await dispatch();
    // A checkpoint still being written lands before the cycle goes on, or gives up, without it.
    auto landed = co_await land_checkpoint();
    if (ended && !landed) co_return landed;
    co_return ended;
  }

 private:
  boost::asio::awaitable<std::expected<void, CoreError>> dispatch() {
    report_progress();
    bool stopped = false;
    std::size_t next = 0;
    for (;;) {
      if (stopped) {
        if (tasks_.running() == 0) co_return std::expected<void, CoreError>{};
        if (auto applied = co_await apply_next(); !applied) co_return applied;
        continue;
      }
      while (tasks_.running() >= kActionsPerCycle) {
        if (auto applied = co_await apply_next(); !applied) co_return applied;
      }
      if (in_.run.stopping()) {
        QV_DEBUG(kCycleLogTarget, "stopping this sync cycle at an object boundary",
                 log::field("job_id", state_.job_id));
        state_.clean = false;
        stopped = true;
        continue;
      }
      if (next == in_.work.size()) {
        stopped = true;
        continue;
      }
      const std::size_t at = next++;
      if (pending_ > 0) --pending_;
      if (in_backoff(in_.work[at])) {
        state_.clean = false;
        continue;
      }
      if (auto planned = co_await plan(at); !planned) co_return planned;
      report_progress();
    }
  }

  bool in_backoff(const std::string& path) const {
    const RetryEntry* backoff = state_.retry.find(path);
    return backoff != nullptr && state_.started_at_ms < backoff->next_attempt_at;
  }

  PathFacts facts_of(const std::string& path) const {
    return {find_in(in_.local.entries, path), find_in(in_.remote.entries, path), state_.baseline.find(path),
            find_in(in_.local.not_files, path)};
  }

  boost::asio::awaitable<std::expected<void, CoreError>> plan(std::size_t at) {
    const std::string& path = in_.work[at];
    const PathFacts facts = facts_of(path);
    // Most paths need no read: planned in place, without a coroutine frame and copies of their own.
    // (Not a conditional expression: g++ 12 mishandles a co_await inside one.)
    PathPlan planned;
    if (plan_reads_content(facts)) {
      const std::expected<LocalContent, CoreError> content = co_await content_of(at, facts);
      planned = plan_path(path, in_.prefix, in_.direction, facts, &content);
    } else {
      planned = plan_path(path, in_.prefix, in_.direction, facts, nullptr);
    }
    auto* act = std::get_if<plans::Act>(&planned);
    if (act == nullptr) {
      apply_path_plan(state_, path, std::move(planned));
      // Paths recorded or forgotten at planning count towards a checkpoint as results do.
      co_return checkpoint_if_due();
    }
    // A checkpoint that already failed ends the cycle before another action starts.
    if (auto failed = checkpoint_failed()) co_return std::unexpected(std::move(*failed));
    // A folder moved, removed or replaced meanwhile stops the cycle; one lstat, on this task.
    if (const auto& root = in_.actions->root) {
      if (auto here = check_sync_root(in_.actions->folder, *root); !here)
        co_return std::unexpected(std::move(here.error()));
    }
    auto permit = co_await in_.run.action_slots->acquire();
    if (!permit) co_return std::unexpected(CoreError::cancelled("Sync stopped."));
    tasks_.spawn(std::move(act->action), path, in_.actions, std::move(*permit));
    co_return std::expected<void, CoreError>{};
  }

  // The file at work[at], read with the next small files planning will read (none in backoff)
  // in one blocking job. Planning changes no other path's facts, so what was read ahead is what
  // planning asks for when it gets there; anything it passed by is dropped.
  boost::asio::awaitable<std::expected<LocalContent, CoreError>> content_of(std::size_t at, const PathFacts& facts) {
    while (!ahead_.empty() && ahead_.front().first < at) ahead_.pop_front();
    if (ahead_.empty() || ahead_.front().first != at) {
      ahead_.clear();
      if (facts.local->size() >= kReadAheadFileBytes) co_return co_await read_local_content(facts.local->path);
      std::vector<std::size_t> indices;
      std::vector<std::filesystem::path> files;
      std::uint64_t bytes = 0;
      for (std::size_t i = at; i < in_.work.size() && i - at < kReadAheadLook && indices.size() < kReadAheadFiles &&
                               bytes < kReadAheadBytes;
           ++i) {
        const PathFacts later = i == at ? facts : facts_of(in_.work[i]);
        if (!plan_reads_content(later) || later.local->size() >= kReadAheadFileBytes) continue;
        if (i != at && in_backoff(in_.work[i])) continue;
        indices.push_back(i);
        files.push_back(later.local->path);
        bytes += later.local->size();
      }
      auto read = co_await read_local_contents(std::move(files));
      for (std::size_t k = 0; k < indices.size() && k < read.size(); ++k)
        ahead_.emplace_back(indices[k], std::move(read[k]));
    }
    if (ahead_.empty() || ahead_.front().first != at) co_return co_await read_local_content(facts.local->path);
    auto content = std::move(ahead_.front().second);
    ahead_.pop_front();
    co_return content;
  }

  boost::asio::awaitable<std::expected<void, CoreError>> apply_next() {
    auto done = co_await tasks_.next_finished();
    if (!done) co_return std::unexpected(std::move(done.error()));
    // A result waits for a checkpoint being written, so one that failed ends the cycle before
    // another result is taken in. Paths settled at planning do not wait.
    if (auto landed = co_await land_checkpoint(); !landed) co_return landed;
    apply_action_result(state_, done->path, std::move(done->result));
    if (auto checked = checkpoint_if_due(); !checked) co_return checked;
    report_progress();
    co_return std::expected<void, CoreError>{};
  }

  // One write at a time: a due checkpoint waits for the one in flight to land.
  std::expected<void, CoreError> checkpoint_if_due() {
    if (auto failed = checkpoint_failed()) return std::unexpected(std::move(*failed));
    if (!writing_ && due_for_checkpoint(state_)) start_checkpoint();
    return {};
  }

  // The write goes to the blocking pool while the loop plans, applies and starts what follows;
  // the changes made meanwhile stay unsaved once it lands.
  void start_checkpoint() {
    encoded_changes_ = state_.baseline.changes();
    auto [landed, receiver] = async::OneShot<SavedAt>::channel();
    writing_.emplace(std::move(receiver));
    auto bytes = encode_baseline(state_.baseline);
    if (!bytes) {
      (void)std::move(landed).send(SavedAt(std::unexpect, std::move(bytes.error())));
      return;
    }
    writes_.spawn(write_checkpoint(state_.baseline.path(), std::move(*bytes), in_.run.clock, std::move(landed)));
  }

  boost::asio::awaitable<std::expected<void, CoreError>> land_checkpoint() {
    if (!writing_) co_return std::expected<void, CoreError>{};
    auto got = co_await writing_->recv();
    writing_.reset();
    co_return settle(got ? std::move(*got) : SavedAt(std::unexpect, CoreError::cancelled("Sync stopped.")));
  }

  // Without waiting: the error of a checkpoint write that already failed.
  std::optional<CoreError> checkpoint_failed() {
    if (!writing_) return std::nullopt;
    auto got = writing_->try_recv();
    if (!got) return std::nullopt;
    writing_.reset();
    auto settled = settle(*got ? std::move(**got) : SavedAt(std::unexpect, CoreError::cancelled("Sync stopped.")));
    if (settled) return std::nullopt;
    return std::move(settled.error());
  }

  std::expected<void, CoreError> settle(SavedAt saved) {
    if (!saved) return std::unexpected(std::move(saved.error()));
    state_.baseline.mark_saved(*saved, encoded_changes_);
    return {};
  }

  void report_progress() { state_.reporter.report_cycle_progress(pending_, tasks_.running()); }

  CycleState& state_;
  DispatchInputs& in_;
  std::uint32_t pending_;
  ActionTasks tasks_;
  std::optional<async::OneShot<SavedAt>::Receiver> writing_;                          // at most one checkpoint write
  std::uint64_t encoded_changes_ = 0;                                                 // the changes that write holds
  std::deque<std::pair<std::size_t, std::expected<LocalContent, CoreError>>> ahead_;  // by work index
  async::TaskSet writes_;
};

}  // namespace

boost::asio::awaitable<std::expected<void, CoreError>> run_dispatch_loop(CycleState& state, DispatchInputs inputs) {
  DispatchLoop loop(state, inputs, co_await boost::asio::this_coro::executor);
  co_return co_await loop.run();
}

}  // namespace qv::sync
