#include "core/transfer/upload/part_loop.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/async/finished_queue.h"
#include "base/async/task_cancel.h"
#include "base/async/task_set.h"
#include "core/log/log.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/journal/journal_store.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

// What a part task hands back to the loop; the loop alone touches the journal.
struct PartOutcome {
  std::expected<JournalPart, CoreError> result;
  std::optional<std::string> join_failure;  // the task itself failed
};

using PartBoard = async::FinishedQueue<PartOutcome>;

asio::awaitable<void> part_task(std::shared_ptr<PartBoard> board, std::shared_ptr<PartTask> task, std::uint32_t n,
                                std::uint64_t first, std::uint64_t length, std::string failed) {
  PartOutcome outcome{std::unexpected(CoreError::internal(failed)), std::nullopt};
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

asio::awaitable<void> stop_parts(async::TaskSet& parts) {
  parts.cancel_all();
  auto waited = co_await parts.wait_all();
  (void)waited;
}

// Empty once a quit cancelled the wait.
asio::awaitable<std::optional<PartOutcome>> next_outcome(PartBoard& board) {
  auto outcome = co_await board.take();
  if (!outcome) co_return std::nullopt;
  co_return std::move(*outcome);
}

asio::awaitable<std::expected<void, CoreError>> run_parts(PartLoop& loop, PartTask task_in) {
  const PartLoopTexts& texts = loop.texts;
  std::deque<std::uint32_t> pending;
  {
    std::set<std::uint32_t> done;
    for (const auto& p : loop.finished) done.insert(p.part);
    for (std::uint32_t n = 1; n <= loop.plan.part_count; ++n)
      if (!done.contains(n)) pending.push_back(n);
  }
  // Shared with the tasks, which may outlive a loop whose run was stopped.
  auto task = std::make_shared<PartTask>(std::move(task_in));
  auto board = std::make_shared<PartBoard>();
  async::TaskSet parts(co_await asio::this_coro::executor);
  const std::uint64_t limit = std::max<std::uint64_t>(loop.in_flight_limit, 1);
  std::uint64_t in_flight = 0;
  for (;;) {
    if (in_flight == 0) {
      auto gate = co_await transfer_checkpoint(loop.control);
      if (!gate) co_return std::unexpected(std::move(gate.error()));
      if (pending.empty()) co_return std::expected<void, CoreError>{};
    }
    if (loop.control.cancel_token.is_cancelled() || co_await async::task_cancelled()) {
      co_await stop_parts(parts);
      co_return std::unexpected(transfer_cancelled_error());
    }
    while (in_flight < limit && !loop.control.paused.load() && !pending.empty()) {
      const std::uint32_t n = pending.front();
      pending.pop_front();
      // Every part of a multipart plan holds at least one byte.
      if (n == 0 || n > loop.plan.part_count || loop.plan.offset(n) >= loop.plan.total_bytes) {
        co_await stop_parts(parts);
        co_return std::unexpected(CoreError::internal(std::string(texts.invalid_part)));
      }
      parts.spawn(part_task(board, task, n, loop.plan.offset(n), loop.plan.length(n), std::string(texts.part_failed)));
      ++in_flight;
    }
    if (in_flight == 0) continue;
    auto next = co_await next_outcome(*board);
    if (!next) {
      // A quit: nothing failed, the journal stays for the next start.
      co_await stop_parts(parts);
      co_return std::unexpected(transfer_cancelled_error());
    }
    PartOutcome outcome = std::move(*next);
    --in_flight;
    if (outcome.join_failure) {
      if (texts.log_what.empty())
        QV_ERROR(texts.log_target, texts.task_failed_log, log::field("join", *outcome.join_failure));
      else
        QV_ERROR(texts.log_target, texts.task_failed_log, log::field("join", *outcome.join_failure),
                 log::field("what", texts.log_what));
      co_await stop_parts(parts);
      co_return std::unexpected(CoreError::internal(std::string(texts.part_failed)));
    }
    if (!outcome.result) {
      co_await stop_parts(parts);
      // A part the quit cut off is the quit's cancel, not a failed part.
      if (co_await async::task_cancelled()) co_return std::unexpected(transfer_cancelled_error());
      co_return std::unexpected(std::move(outcome.result.error()));
    }
    JournalPart part = std::move(*outcome.result);
    auto append_op = append_journal_part(loop.journal, part);
    auto appended = co_await std::move(append_op);
    if (!appended) {
      co_await stop_parts(parts);
      co_return std::unexpected(std::move(appended.error()));
    }
    if (loop.on_journalled) loop.on_journalled(part);
    loop.finished.push_back(std::move(part));
  }
}

}  // namespace

// The part tasks hold references the caller gave the loop, so the loop must wait for them on
// every return, also when a quit cancels it.
asio::awaitable<std::expected<void, CoreError>> run_part_loop(PartLoop& loop, PartTask task_in) {
  auto op = async::run_answering_cancel(run_parts(loop, std::move(task_in)));
  co_return co_await std::move(op);
}

}  // namespace qv::transfer
