#include "core/copy/copy_parts.h"

#include <boost/asio/this_coro.hpp>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "base/async/notify.h"
#include "base/async/task_set.h"
#include "core/log/log.h"
#include "core/transfer/journal_store.h"
#include "core/transfer/progress_state.h"
#include "core/transfer/transfer_control.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kCopyPartsTarget = "quorvane_core::transfer::copy";

struct CopyPartOutcome {
  std::expected<JournalPart, CoreError> result;
  std::optional<std::string> join_failure;
};

struct CopyPartBoard {
  std::mutex mutex;
  std::deque<CopyPartOutcome> finished;
  async::Notify wake;
  void post(CopyPartOutcome outcome) {
    {
      std::lock_guard lock(mutex);
      finished.push_back(std::move(outcome));
    }
    wake.notify_one();
  }
};

asio::awaitable<void> copy_part_task(std::shared_ptr<CopyPartBoard> board, std::shared_ptr<CopyPartTask> task,
                                     std::uint32_t n, std::uint64_t first, std::uint64_t length) {
  CopyPartOutcome outcome{std::unexpected(CoreError::internal("A part of the copy could not be sent.")), std::nullopt};
  try {
    auto op = (*task)(n, first, length);
    outcome.result = co_await std::move(op);
  } catch (const std::exception& e) {
    outcome.join_failure = e.what();
  } catch (...) {
    outcome.join_failure = "unknown failure";
  }
  board->post(std::move(outcome));
}

asio::awaitable<void> stop_copy_parts(async::TaskSet& parts) {
  parts.cancel_all();
  auto waited = co_await parts.wait_all();
  (void)waited;
}

}  // namespace

asio::awaitable<std::expected<void, CoreError>> run_copy_parts(CopyPartLoop& loop, CopyPartTask task_in) {
  std::deque<std::uint32_t> pending;
  {
    std::set<std::uint32_t> done;
    for (const auto& p : loop.finished) done.insert(p.part);
    for (std::uint32_t n = 1; n <= loop.plan.part_count; ++n)
      if (!done.contains(n)) pending.push_back(n);
  }
  // Shared with the tasks, which may outlive a loop that stopped without waiting.
  auto task = std::make_shared<CopyPartTask>(std::move(task_in));
  auto board = std::make_shared<CopyPartBoard>();
  async::TaskSet parts(co_await asio::this_coro::executor);
  const std::uint64_t limit = std::max<std::uint64_t>(loop.in_flight_limit, 1);
  std::uint64_t in_flight = 0;
  for (;;) {
    if (in_flight == 0) {
      auto gate = co_await transfer_checkpoint(loop.control);
      if (!gate) co_return std::unexpected(std::move(gate.error()));
      if (pending.empty()) co_return std::expected<void, CoreError>{};
    }
    if (loop.control.cancelled.load()) {
      co_await stop_copy_parts(parts);
      co_return std::unexpected(transfer_cancelled_error());
    }
    while (in_flight < limit && !loop.control.paused.load() && !pending.empty()) {
      const std::uint32_t n = pending.front();
      pending.pop_front();
      if (n == 0 || n > loop.plan.part_count || loop.plan.offset(n) >= loop.plan.total_bytes) {
        co_await stop_copy_parts(parts);
        co_return std::unexpected(CoreError::internal("Invalid part number in the copy plan."));
      }
      parts.spawn(copy_part_task(board, task, n, loop.plan.offset(n), loop.plan.length(n)));
      ++in_flight;
    }
    if (in_flight == 0) continue;
    CopyPartOutcome outcome{std::unexpected(CoreError::internal("A part of the copy could not be sent.")),
                            std::nullopt};
    for (;;) {
      {
        std::lock_guard lock(board->mutex);
        if (!board->finished.empty()) {
          outcome = std::move(board->finished.front());
          board->finished.pop_front();
          break;
        }
      }
      auto woke = co_await board->wake.wait();
      (void)woke;
    }
    --in_flight;
    if (outcome.join_failure) {
      QV_ERROR(kCopyPartsTarget, "a copy part task failed", log::field("join", *outcome.join_failure),
               log::field("what", loop.what));
      co_await stop_copy_parts(parts);
      co_return std::unexpected(CoreError::internal("A part of the copy could not be sent."));
    }
    if (!outcome.result) {
      co_await stop_copy_parts(parts);
      co_return std::unexpected(std::move(outcome.result.error()));
    }
    JournalPart part = std::move(*outcome.result);
    if (loop.count_finished_bytes) loop.progress.add(part.bytes);
    auto append_op = append_journal_part(loop.journal, part);
    auto appended = co_await std::move(append_op);
    if (!appended) {
      parts.cancel_all();
      co_return std::unexpected(std::move(appended.error()));
    }
    loop.finished.push_back(std::move(part));
  }
}

}  // namespace qv::transfer
