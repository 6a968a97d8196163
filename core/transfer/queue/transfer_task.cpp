/*
 * Drives a queued transfer from waiting for a slot to its final state. spawn_transfer_task starts
 * the coroutine once the slot is held; the coroutine then loops, reading the row afresh, running
 * one attempt and deciding from the result whether to end, go on after a pause, follow a bucket to
 * its region or retry after a delay. The row is shared with the rest of the queue and is read or
 * changed directly only under the queue's mutex. The control carries pause and cancel into the
 * loop. The two functions at the end keep a move's failed stage and its refusal consistent between
 * attempts.
 */
#include "core/transfer/queue/transfer_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/clock.h"
#include "base/async/spawn.h"
#include "base/async/task_cancel.h"
#include "base/async/task_end.h"
#include "core/log/log.h"
#include "core/transfer/control/transfer_limit.h"
#include "core/transfer/queue/retry_wait_state.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_queue.h"
#include "core/transfer/queue/transfer_run.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTransferTaskTarget = "quorvane_core::transfer::queue";
constexpr auto kRetryBase = std::chrono::milliseconds(500);
// Counts the first run too, so a transfer is retried twice at most.
constexpr std::uint32_t kRuns = 3;

// Copies what a round needs while the lock is held, so the run itself works without it. Returns
// nothing when the row has left the queue.
std::optional<RunInputs> read_row(TransferQueue& queue, const std::string& id, const s3::S3ClientHandle& client) {
  std::lock_guard lock(queue.mutex);
  TransferRow* row = find_transfer_row(queue, id);
  if (!row) return std::nullopt;
  // May create the signals and store them in the row, which is why it has to happen under the
  // lock.
  const std::shared_ptr<RowSignals>& signals = row_signals(*row);
  // The control and notifier pointers share ownership of the whole RowSignals, so both stay valid
  // for the run even if the row is removed meanwhile.
  return RunInputs{id,
                   row_view(*row),
                   row_target(*row),
                   client,
                   std::shared_ptr<TransferControl>(signals, &signals->control),
                   std::shared_ptr<async::Notify>(signals, &signals->decision),
                   row->on_conflict,
                   row->overwrite_confirmed};
}

// Doubles the base with each attempt and adds a part taken from the wall clock's fraction of a
// second, so the result lies between the base and twice the base. At 0.75 s past a second, attempt
// 1 waits 500 + (750 mod 500) = 750 ms and attempt 2 waits 1000 + 750 = 1750 ms. The attempt must
// be at least 1, because the shift uses attempt - 1.
std::chrono::nanoseconds retry_delay(const async::Clock& clock, std::uint32_t attempt) {
  const std::chrono::nanoseconds base = kRetryBase * (1u << (attempt - 1));
  const auto since_epoch = clock.wall_now().time_since_epoch();
  std::int64_t nanos = 0;
  // A clock set before 1970 would give a negative fraction and a wait shorter than the base; then
  // nothing is added.
  if (since_epoch.count() >= 0)
    nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                since_epoch - std::chrono::duration_cast<std::chrono::seconds>(since_epoch))
                .count();
  return base + std::chrono::nanoseconds(nanos % base.count());
}

asio::awaitable<void> run_transfer_task(std::shared_ptr<TransferContext> context, std::string id,
                                        s3::S3ClientHandle client, TransferSlot slot) {
  TransferQueue& queue = *context->queue;
  // Goes up only for a real retry; rounds repeated after a pause or a region change leave it
  // alone.
  std::uint32_t attempt = 1;
  // Each side's bucket is followed to its region once per attempt.
  bool followed_source = false;
  bool followed_destination = false;
  for (;;) {
    // Read again each round, so a policy or confirmation changed since the last one takes effect.
    auto inputs = read_row(queue, id, client);
    if (!inputs) co_return;
    const TransferView& view = inputs->view;
    const TransferDestination* destination = nullptr;
    if (const auto* copy = std::get_if<CopyOrMoveTarget>(&inputs->target)) destination = &copy->destination;
    const std::shared_ptr<TransferControl> control = inputs->control;
    // Set while none of the row's requests runs: the first run of this task has not started.
    if (!control->on_retry_wait) control->on_retry_wait = row_retry_wait_observer(context->queue, id);
    // Catches a cancel that came while the transfer waited for its slot or between two rounds.
    if (control->cancel_token.is_cancelled()) {
      fail_transfer(queue, id, TransferState::Cancelled, transfer_cancelled_error());
      co_return;
    }
    // The first round arrives with the slot held. Later rounds ask again, because the run was
    // handed the slot by reference.
    if (!co_await acquire_transfer_slot(slot)) co_return;
    // Taken before the run, so a pause during it is noticed afterwards even if it was already
    // lifted.
    const std::uint64_t pauses = control->requests->pauses();
    auto result = co_await run_transfer_once(context, *inputs, slot);
    // Only the quit cancels the task itself (a user's cancel goes through the control): what it
    // cut off has not failed, and its journal is left for the next start.
    const bool quit_cancelled = co_await async::task_cancelled();
    // A run that finished while quitting still counts as finished, and a user's cancel takes
    // precedence over the quit.
    if (!result && quit_cancelled && !control->cancel_token.is_cancelled()) {
      QV_INFO(kTransferTaskTarget, "quitting with a transfer still running; it resumes next launch",
              log::field("bucket", view.bucket));
      co_return;
    }
    if (result) {
      if (*result == RunOutcome::Skipped) {
        set_transfer_state(queue, id, TransferState::Skipped, std::nullopt);
      } else {
        // The run went through in this region, so later transfers of the bucket can begin there.
        context->clients->remember_bucket_region(view.account_context_id, view.bucket, client.region);
        set_transfer_state(queue, id, TransferState::Completed, std::nullopt);
      }
      co_return;
    }
    CoreError error = std::move(result.error());
    // The order of the tests below matters: cancel, then pause, then redirects, then retries. A
    // request cut off by a pause could otherwise look like a network failure and use up an
    // attempt.
    const CoreErrorKind kind = error.kind();
    if (kind == CoreErrorKind::Cancelled) {
      fail_transfer(queue, id, TransferState::Cancelled, std::move(error));
      co_return;
    }
    // A request the cancel stopped fails as a request cut off; no retry sends it again.
    if (control->cancel_token.is_cancelled()) {
      fail_transfer(queue, id, TransferState::Cancelled, transfer_cancelled_error());
      co_return;
    }
    // A pause cut off a request the part retries do not send again: once resumed, the run
    // starts over from its journal, without counting as a retry.
    if (control->requests->pauses() != pauses) {
      QV_INFO(kTransferTaskTarget, "a pause cut a transfer's request off; it goes on once resumed",
              log::field("bucket", view.bucket), log::field("kind", core_error_kind_name(kind)));
      // Waits here for as long as the transfer is paused; false means it was cancelled instead of
      // resumed.
      if (!co_await transfer_checkpoint(*control)) {
        fail_transfer(queue, id, TransferState::Cancelled, transfer_cancelled_error());
        co_return;
      }
      continue;
    }
    // Points into the error, so it may be used only until the error is moved away.
    const auto* redirect = error.get_if<errors::RegionRedirect>();
    // A copy's destination check or engine names the destination bucket: the source's client
    // and region stay as they are, and the next round gets a destination client for the region.
    if (redirect && redirect->region && destination && redirect->bucket == destination->bucket &&
        redirect->bucket != view.bucket && !followed_destination &&
        context->clients->learned_bucket_region(destination->account_context_id, destination->bucket) !=
            redirect->region) {
      QV_INFO(kTransferTaskTarget, "following a copy's destination bucket to its own region",
              log::field("bucket", destination->bucket), log::field("to", *redirect->region));
      // The next run asks for its destination client by bucket, which is where the remembered
      // region comes in. If this region had been learned already, another round would meet the
      // same redirect, so the condition above lets that case fail.
      context->clients->remember_bucket_region(destination->account_context_id, destination->bucket, *redirect->region);
      followed_destination = true;
      continue;
    }
    if (redirect && redirect->region && !followed_source && *redirect->region != client.region &&
        (redirect->bucket.empty() || redirect->bucket == view.bucket)) {
      // A redirect that names no bucket is taken to be about the source. One to the region already
      // in use is not followed, as it would change nothing.
      const std::string region = *redirect->region;
      QV_INFO(kTransferTaskTarget, "following a transfer's bucket to its own region", log::field("bucket", view.bucket),
              log::field("from", client.region), log::field("to", region));
      context->clients->remember_bucket_region(view.account_context_id, view.bucket, region);
      auto moved = context->clients->s3_client_for_region(view.account_context_id, region, s3::ClientKind::Transfer);
      if (!moved) {
        fail_transfer(queue, id, TransferState::Failed, std::move(moved.error()));
        co_return;
      }
      // The client outlives the round, so it has to be swapped here; remembering the region alone
      // would not change the next run.
      client = std::move(*moved);
      followed_source = true;
      continue;
    }
    // Only throttling and network errors are worth another run, and only after runs 1 and 2. A
    // redirect that was not followed also ends here.
    if (!((kind == CoreErrorKind::Throttled || kind == CoreErrorKind::Network) && attempt < kRuns)) {
      QV_WARN(kTransferTaskTarget, "a transfer failed", log::field("bucket", view.bucket),
              log::field("kind", core_error_kind_name(kind)));
      fail_transfer(queue, id, TransferState::Failed, std::move(error));
      co_return;
    }
    const auto delay = retry_delay(*context->clock, attempt);
    QV_INFO(kTransferTaskTarget, "retrying a whole transfer", log::field("bucket", view.bucket),
            log::field("attempt", attempt), log::field("kind", core_error_kind_name(kind)),
            log::field("delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
    // Set before the wait, so the row shows the retry and its cause during the delay.
    set_transfer_state(queue, id, TransferState::Retrying, std::move(error));
    if (!co_await transfer_checkpoint(*control)) {
      fail_transfer(queue, id, TransferState::Cancelled, transfer_cancelled_error());
      co_return;
    }
    co_await context->clock->sleep(std::chrono::duration_cast<async::Clock::Duration>(delay));
    // The sleep knows nothing of the control, so a pause or cancel that came during it is noticed
    // only here.
    if (!co_await transfer_checkpoint(*control)) {
      fail_transfer(queue, id, TransferState::Cancelled, transfer_cancelled_error());
      co_return;
    }
    // Asked for again because the account may have changed or gone during the wait.
    auto fresh = context->clients->s3_client_for_bucket(view.account_context_id, view.bucket, s3::ClientKind::Transfer);
    if (!fresh) {
      QV_WARN(kTransferTaskTarget, "a transfer cannot be retried; its account is no longer usable",
              log::field("kind", core_error_kind_name(fresh.error().kind())));
      fail_transfer(queue, id, TransferState::Failed, std::move(fresh.error()));
      co_return;
    }
    client = std::move(*fresh);
    ++attempt;
    // A new attempt may follow each side once more; within one attempt the flags keep two regions
    // that point at each other from looping forever.
    followed_source = false;
    followed_destination = false;
  }
}

}  // namespace

void spawn_transfer_task(std::shared_ptr<TransferContext> context, std::string transfer_id, s3::S3ClientHandle client,
                         asio::any_io_executor runtime) {
  // Reads the account from the client before the client is moved into the callback below.
  auto account = account_transfer_semaphore(context->account_limits, client.account_context_id);
  // A lane, when there is one, replaces the caller's executor for both the wait and the task.
  if (auto lane = context->clients ? context->clients->next_transfer_lane() : std::nullopt) runtime = std::move(*lane);
  // A queued transfer waits for its slot as a node in the semaphores' queues and becomes a task
  // only once it holds it: a queue of many thousand files costs a few hundred bytes each rather
  // than a parked coroutine stack each.
  TransferSlot slot{std::move(account), context->limit, std::nullopt};
  acquire_transfer_slot_then(
      std::move(slot), runtime,
      [context = std::move(context), id = std::move(transfer_id), client = std::move(client),
       runtime](TransferSlot held) mutable {
        // Moves the captures into the task, so this callback can run only once.
        async::spawn_task(runtime,
                          run_transfer_task(std::move(context), std::move(id), std::move(client), std::move(held)),
                          async::TaskEnd(runtime, "a transfer"));
      });
}

// Ends a transfer with an error, first making sure that a move names the stage it stopped at.
void fail_transfer(TransferQueue& queue, std::string_view transfer_id, TransferState state, CoreError error) {
  {
    // The block ends the lock before set_transfer_state, which is called without it throughout
    // this code.
    std::lock_guard lock(queue.mutex);
    TransferRow* row = find_transfer_row(queue, transfer_id);
    // A move that failed before any stage was recorded, for instance in the destination check,
    // counts as stopped at Copy. A recorded DeleteSource is kept.
    if (row && row->direction == TransferDirection::Move && !row->failed_at) row->failed_at = MoveStage::Copy;
  }
  set_transfer_state(queue, transfer_id, state, std::move(error));
}

// Compares the source with the version an earlier attempt had copied before it failed at the
// delete. Going on with a different version would write over that copy.
std::expected<void, CoreError> check_move_source_unchanged(TransferQueue& queue, std::string_view transfer_id,
                                                           const TransferView& view, const TransferTarget& target,
                                                           bool is_move,
                                                           const std::optional<std::string>& current_etag) {
  if (!is_move || !std::holds_alternative<CopyOrMoveTarget>(target)) return {};
  const auto remembered = move_source_etag(queue, transfer_id);
  // Nothing is remembered unless an attempt got as far as the delete stage, so a first run passes
  // here.
  if (!remembered) return {};
  // Remembered "a1" and current "a1" pass; "b2" is refused, and so is a source that reports no
  // etag, since it can't be shown to be the same.
  if (current_etag && *current_etag == *remembered) return {};
  QV_WARN(kTransferTaskTarget,
          "a move's source changed between two attempts; the retry was refused rather than copying over the "
          "earlier copy",
          log::field("bucket", view.bucket));
  // Recorded before the error returns, so fail_transfer finds a stage already set and does not put
  // Copy in its place.
  set_move_outcome(queue, transfer_id, MoveStage::DeleteSource, MoveRefusal::SourceVersionChangedCopyUnverified);
  return std::unexpected(CoreError::conflict(
      view.bucket + "/" + view.key,
      "The original changed on the server while the move was not running, so nothing was deleted. The copy at the "
      "destination is the version the move started from, and the original is no longer that version — compare them "
      "before removing either. Retrying will refuse again; to move the current version, deal with the copy at the "
      "destination first (keep it elsewhere or delete it) and then move the object again."));
}

}  // namespace qv::transfer
