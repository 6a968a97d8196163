/*
 * Carries out the user's commands on queued transfers and decodes the requests for two of them. A
 * command finds its row and changes or signals it under the queue's mutex, then wakes waiters,
 * delivers events or starts a task once the mutex is free. Pause, resume and cancel reach a
 * running task through the row's shared signals; a conflict answer is written into the row for the
 * waiting task to read. Retry instead resets a finished row and gives it a new task. Shared
 * pointers taken under the lock keep the signals alive for the wake-ups that follow.
 */
#include "core/transfer/queue/transfer_commands.h"

#include <algorithm>
#include <set>

#include "base/json/decode.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_queue.h"
#include "core/transfer/queue/transfer_task.h"

namespace qv::transfer {
namespace {

CoreError no_such_transfer(std::string_view id) {
  return CoreError::invalid_input("transferId", "There is no transfer " + std::string(id) + " in the queue.");
}

CoreError waiting_for_decision() {
  return CoreError::invalid_input("transferId",
                                  "That transfer is waiting for a decision. Answer the prompt or cancel it.");
}

// A row that has its answer but whose task has not moved on yet is still NeedsDecision. It no
// longer counts as waiting, so a second answer cannot replace the first.
bool waiting(const TransferRow& row) { return row.state == TransferState::NeedsDecision && !row.decision; }

// A row without extras has no error to clear, and none are made for it.
void clear_error(TransferRow& row) {
  if (row.extras) row.extras->error.reset();
}

// Serves both pause and resume. The state change and its event are made under one lock, so events
// are posted in the order the states changed.
std::expected<void, CoreError> set_paused(TransferContext& context, std::string_view id, bool paused) {
  TransferQueue& queue = *context.queue;
  std::shared_ptr<TransferControl> control;
  {
    std::lock_guard lock(queue.mutex);
    TransferRow* row = find_transfer_row(queue, id);
    if (!row) return std::unexpected(no_such_transfer(id));
    // Storing Paused or Running here would overwrite NeedsDecision and lose the prompt. This tests
    // the state alone, so a row just answered is refused too until its task has moved on.
    if (row->state == TransferState::NeedsDecision) return std::unexpected(waiting_for_decision());
    // A pause or resume that arrives after the end succeeds and changes nothing.
    if (is_finished(row->state)) return {};
    const std::shared_ptr<RowSignals>& signals = row_signals(*row);
    // Points at the control but shares ownership of the whole RowSignals, so the notify below
    // stays valid even if the row is removed or retried once the lock is gone.
    control = std::shared_ptr<TransferControl>(signals, &signals->control);
    // The flag changes with the row's state, so a run announcing itself shows the one it reads.
    // The requests a pause aborts only have their ends posted to the transport.
    if (paused)
      control->pause();
    else
      control->paused.store(false);
    store_transfer_state(queue, *row, paused ? TransferState::Paused : TransferState::Running);
    clear_error(*row);
    post_transfer_event(queue, state_changed_event(*row, std::nullopt));
  }
  // Woken after the lock is let go: a waiter may be resumed on this thread and take it.
  if (!paused) control->notify.notify_waiters();
  // Posting under the lock only lines the event up; delivery waits until the lock is free.
  deliver_transfer_events(queue);
  return {};
}

}  // namespace

std::expected<TransferRef, json::ReadError> decode_transfer_ref(const json::Value& value) {
  const json::Value record = json::array_as_record(value, {"transferId"});
  TransferRef out;
  json::ObjectReader r(record);
  r.required("transferId", out.transfer_id);
  if (auto done = r.finish(json::UnknownMembers::Ignore); !done) return std::unexpected(done.error());
  return out;
}

std::expected<ResolveConflictRequest, json::ReadError> decode_resolve_conflict_request(const json::Value& value) {
  // The order of these names gives an array its meaning: the first value is transferId and the
  // fifth overwriteConfirmed. A name put in the middle would shift those after it.
  const json::Value record =
      json::array_as_record(value, {"transferId", "decision", "applyToAll", "transferIds", "overwriteConfirmed"});
  ResolveConflictRequest out;
  json::ObjectReader r(record);
  // Takes the name as a string, "Skip", or as an object with that one member set to null, {"Skip":
  // null}. An object with two members, or with a value other than null, is refused like an unknown
  // name.
  auto decision = [](const json::Value& v,
                     const std::string& path) -> std::expected<ConflictDecision, json::ReadError> {
    std::optional<ConflictDecision> d;
    if (v.is_string())
      d = conflict_decision_from_name(v.get<std::string>());
    else if (v.is_object() && v.size() == 1 && v.begin().value().is_null())
      d = conflict_decision_from_name(v.begin().key());
    if (!d) return std::unexpected(json::ReadError{path, "expected one of \"Skip\", \"Rename\", \"Overwrite\""});
    return *d;
  };
  auto ids = [](const json::Value& v, const std::string& path) {
    return json::decode_list<std::string>(
        v, path, [](const json::Value& e, const std::string& p) { return json::decode<std::string>(e, p); });
  };
  // The reads are chained without a check between them; a failure comes out at finish below, so
  // `out` must not be used before that.
  r.required("transferId", out.transfer_id)
      .required("decision", out.decision, decision)
      .required("applyToAll", out.apply_to_all)
      .optional("transferIds", out.transfer_ids, ids)
      .required("overwriteConfirmed", out.overwrite_confirmed);
  if (auto done = r.finish(json::UnknownMembers::Ignore); !done) return std::unexpected(done.error());
  return out;
}

std::expected<void, CoreError> pause_transfer(TransferContext& context, std::string_view transfer_id) {
  return set_paused(context, transfer_id, true);
}

std::expected<void, CoreError> resume_transfer(TransferContext& context, std::string_view transfer_id) {
  return set_paused(context, transfer_id, false);
}

// Signals the run and leaves the row's state alone, so success means the cancel was asked for, not
// that the transfer has ended. A finished row is accepted too; retry_transfer drops its signals,
// so the cancelled token does not reach the next run.
std::expected<void, CoreError> cancel_transfer(TransferContext& context, std::string_view transfer_id) {
  TransferQueue& queue = *context.queue;
  std::shared_ptr<RowSignals> signals;
  {
    std::lock_guard lock(queue.mutex);
    TransferRow* row = find_transfer_row(queue, transfer_id);
    if (!row) return std::unexpected(no_such_transfer(transfer_id));
    // A counted copy, since the row may be gone once the lock is let go.
    signals = row_signals(*row);
    signals->control.cancel_token.cancel();
  }
  // Woken after the lock is let go: a waiter may be resumed on this thread and take it.
  signals->control.requests->stop();
  // The task may be waiting on its control or at a conflict prompt, so both are woken to let it
  // see the token.
  signals->control.notify.notify_waiters();
  signals->decision.notify_waiters();
  return {};
}

std::expected<void, CoreError> retry_transfer(std::shared_ptr<TransferContext> context, std::string_view transfer_id,
                                              boost::asio::any_io_executor runtime) {
  TransferQueue& queue = *context->queue;
  std::string account;
  std::string bucket;
  std::optional<CoreError> refused_key;
  {
    std::lock_guard lock(queue.mutex);
    TransferRow* row = find_transfer_row(queue, transfer_id);
    if (!row) return std::unexpected(no_such_transfer(transfer_id));
    // The check and the move to Queued happen under one lock, so of two quick retries the second
    // finds the row Queued and returns without starting another task.
    if (!is_finished(row->state)) return {};
    // A key refused at enqueue left a row whose file is the chosen folder itself: running it
    // would aim a rename or an overwrite at the folder. A row refused at run time runs again.
    const auto error = row->extras ? row->extras->error : std::nullopt;
    if (std::holds_alternative<RowDownload>(row->target) && error && error->kind() == CoreErrorKind::PathRejected) {
      const auto target = std::get<DownloadTarget>(row_target(*row));
      // With the folder /dl, a target of /dl is refused again, while /dl/a.txt is let through to a
      // new run.
      if (target.file == target.folder) refused_key = error;
    }
    // A retried upload takes its file as it is now.
    if (auto* upload = std::get_if<RowUpload>(&row->target)) upload->planned.reset();
    // The old signals may hold a cancelled token or a pause, which would stop the new run, and an
    // old answer would settle a conflict nobody has been asked about yet.
    row->signals.reset();
    row->decision.reset();
    store_transfer_state(queue, *row, TransferState::Queued);
    clear_error(*row);
    row->bytes_done = 0;
    row->failed_at.reset();
    row->move_refusal.reset();
    row->verification.reset();
    // Copied into strings of our own, because the row must not be touched after the lock ends.
    account = row->account.view();
    bucket = row->bucket.view();
  }
  set_transfer_state(queue, transfer_id, TransferState::Queued, std::nullopt);
  // The command itself succeeds; the refusal shows on the row, which goes back to Failed with the
  // error it had.
  if (refused_key) {
    set_transfer_state(queue, transfer_id, TransferState::Failed, refused_key);
    return {};
  }
  auto client = context->clients->s3_client_for_bucket(account, bucket, s3::ClientKind::Transfer);
  if (!client) {
    // Left Queued it would have no task and no command could move it again.
    set_transfer_state(queue, transfer_id, TransferState::Failed, client.error());
    // The error is moved out last, after the row has been given it.
    return std::unexpected(std::move(client.error()));
  }
  // The task outlives this call, so it gets its own copy of the id instead of the caller's view.
  spawn_transfer_task(std::move(context), std::string(transfer_id), std::move(*client), std::move(runtime));
  return {};
}

// Rows are taken out and their removals posted under the same lock, so no other command comes
// between the two.
void clear_finished_transfers(TransferContext& context) {
  TransferQueue& queue = *context.queue;
  {
    std::lock_guard lock(queue.mutex);
    for (auto& id : take_finished_transfers(queue)) post_transfer_event(queue, TransferRemoved{std::move(id)});
  }
  deliver_transfer_events(queue);
}

// Judges the request by itself, without the queue or its lock. Whether the named rows exist and
// still wait is for resolve_conflict to check.
std::expected<void, CoreError> validate_conflict_decision(const ResolveConflictRequest& request) {
  if (request.decision == ConflictDecision::Overwrite && !request.overwrite_confirmed)
    return std::unexpected(
        CoreError::invalid_input("overwriteConfirmed", "Overwriting requires explicit confirmation."));
  // Without a set, Overwrite passes for one transfer, while Skip and Rename may also apply to all.
  // Overwrite with applyToAll needs the set, so a conflict that turned up after the user confirmed
  // is not overwritten along with the others.
  if (!request.transfer_ids) {
    if (request.apply_to_all && request.decision == ConflictDecision::Overwrite)
      return std::unexpected(CoreError::invalid_input(
          "transferIds", "Overwriting several transfers at once requires the confirmed set of transfer ids."));
    return {};
  }
  if (!request.apply_to_all)
    return std::unexpected(
        CoreError::invalid_input("transferIds", "A confirmed set of transfers only applies with applyToAll."));
  if (request.transfer_ids->empty())
    return std::unexpected(CoreError::invalid_input("transferIds", "The confirmed set of transfers is empty."));
  if (std::find(request.transfer_ids->begin(), request.transfer_ids->end(), request.transfer_id) ==
      request.transfer_ids->end())
    return std::unexpected(
        CoreError::invalid_input("transferIds", "The confirmed set must include the transfer being resolved."));
  return {};
}

// Either all targets get the answer or none does: they are collected and checked first, and
// decisions are written once no check can fail. The lock is held throughout, so a target cannot
// change in between.
std::expected<void, CoreError> resolve_conflict(TransferContext& context, const ResolveConflictRequest& request) {
  if (auto valid = validate_conflict_decision(request); !valid) return valid;
  TransferQueue& queue = *context.queue;
  std::vector<std::shared_ptr<async::Notify>> woken;
  {
    std::lock_guard lock(queue.mutex);
    TransferRow* asked = find_transfer_row(queue, request.transfer_id);
    if (!asked) return std::unexpected(no_such_transfer(request.transfer_id));
    if (!waiting(*asked))
      return std::unexpected(CoreError::invalid_input("transferId", "That transfer is not waiting for a decision."));
    const SharedText& account = asked->account;
    const TransferDirection direction = asked->direction;

    std::vector<TransferRow*> targets;
    if (request.transfer_ids) {
      // Serials drop repeated ids: a, b, a with serials 4 and 9 gives {4, 9}, so a row is answered
      // and woken once.
      std::set<std::uint64_t> chosen;
      for (const auto& id : *request.transfer_ids) {
        TransferRow* t = find_transfer_row(queue, id);
        if (!t)
          return std::unexpected(CoreError::invalid_input(
              "transferIds", "One of the confirmed transfers is no longer in the queue. Please decide again."));
        if (!waiting(*t))
          return std::unexpected(CoreError::invalid_input(
              "transferIds",
              "One of the confirmed transfers is not waiting for a decision any more. Please decide again."));
        if (t->account != account || t->direction != direction)
          return std::unexpected(CoreError::invalid_input(
              "transferIds", "The confirmed transfers must all belong to one account and direction."));
        chosen.insert(t->serial);
      }
      // The lookup needs no check for a miss, as the serials were read from rows found under this
      // same lock.
      for (const std::uint64_t serial : chosen) targets.push_back(&queue.rows.find(serial)->second);
    } else if (request.apply_to_all) {
      // The asked row matches its own account and direction and was found waiting, so it is among
      // the targets.
      for (auto& [serial, row] : queue.rows)
        if (waiting(row) && row.account == account && row.direction == direction) targets.push_back(&row);
    } else {
      targets.push_back(asked);
    }
    for (TransferRow* row : targets) {
      row->decision = request.decision;
      // A confirmation given earlier stays; a later answer without one does not take it back.
      row->overwrite_confirmed = row->overwrite_confirmed || request.overwrite_confirmed;
      const std::shared_ptr<RowSignals>& signals = row_signals(*row);
      // Shares ownership of the row's signals, so the notify outlives the lock and the row.
      woken.push_back(std::shared_ptr<async::Notify>(signals, &signals->decision));
    }
  }
  // The waiting tasks re-read the decision under the lock, so they are woken once it is free.
  for (const auto& notify : woken) notify->notify_waiters();
  return {};
}

}  // namespace qv::transfer
