/*
 * Keeps the table of transfers and tells listeners about its changes. A change is made under the
 * queue's mutex and its event posted to the outbox in the same hold; delivery follows once the
 * lock is released. `finished` and `claims` are indexes over `rows`, so adding, removing or
 * finishing a row must update them in the same hold. Rows are looked up by id, and most setters
 * quietly do nothing when the row is gone.
 */
#include "core/transfer/queue/transfer_queue.h"

#include <algorithm>
#include <functional>

#include "core/clock/clock.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/queue/transfer_context.h"

namespace qv::transfer {
namespace {

// Runs `f` on the row with the lock held, so `f` must not call anything that takes the lock again:
// the mutex is not recursive. An unknown id skips `f`, and no event is posted.
template <class F>
void with_row(TransferQueue& queue, std::string_view id, F&& f) {
  std::lock_guard lock(queue.mutex);
  if (TransferRow* row = find_transfer_row(queue, id)) f(*row);
}

}  // namespace

TransferView insert_transfer(TransferContext& context, NewTransfer transfer) {
  TransferQueue& queue = *context.queue;
  const std::int64_t id_ms = unix_now_ms();
  TransferView view;
  {
    std::lock_guard lock(queue.mutex);
    std::vector<std::string> removed;
    // A trim takes every finished row, not just enough to get below the threshold: with a
    // threshold of 1000 and 1000 rows, 300 of them finished, 700 stay and the new one makes 701.
    // With none finished the table grows past the threshold.
    if (queue.rows.size() >= context.finished_threshold && !queue.finished.empty())
      removed = take_finished_transfers(queue);
    // Taken under the lock, so the rows' serial order is their order of insertion.
    const std::uint64_t serial = context.transfer_counter.fetch_add(1);
    TransferRow row = make_transfer_row(queue.texts, serial, id_ms, std::move(transfer));
    row.created_at = unix_now_ms();
    // Serials rise, so the end of the map is the right hint and the insertion needs no search.
    TransferRow& stored = queue.rows.emplace_hint(queue.rows.end(), serial, std::move(row))->second;
    // The claim is made on the stored row because it writes `claimed_at` into it.
    claim_endpoint(queue, stored);
    view = row_view(stored);
    for (auto& gone : removed) post_transfer_event(queue, TransferRemoved{std::move(gone)});
    // The copy only for someone to send it to.
    if (queue.listeners && !queue.listeners->empty()) post_transfer_event(queue, TransferAdded{view});
  }
  // Outside the block above, since delivery takes the same mutex.
  deliver_transfer_events(queue);
  return view;
}

TransferRow* find_transfer_row(TransferQueue& queue, std::string_view transfer_id) {
  // The serial finds the row and the milliseconds must agree as well: "trf-5-7" looks up serial 7
  // and is refused unless that row's `id_ms` is 5.
  const auto id = parse_transfer_id(transfer_id);
  if (!id) return nullptr;
  auto it = queue.rows.find(id->second);
  if (it == queue.rows.end() || it->second.id_ms != id->first) return nullptr;
  return &it->second;
}

std::vector<std::string> take_finished_transfers(TransferQueue& queue) {
  std::vector<std::string> ids;
  ids.reserve(queue.finished.size());
  for (const std::uint64_t serial : queue.finished) {
    auto it = queue.rows.find(serial);
    // Before the erase, because the claim is found through the row's own endpoint. A claim left
    // behind would name a serial with no row, which `for_each_claimant` looks up without a check.
    release_endpoint(queue, it->second);
    ids.push_back(row_id(it->second));
    queue.rows.erase(it);
  }
  queue.finished.clear();
  return ids;
}

void store_transfer_state(TransferQueue& queue, TransferRow& row, TransferState state) {
  const bool was = is_finished(row.state);
  const bool is = is_finished(state);
  row.state = state;
  // Only crossing between finished and unfinished touches the index; a change within either group
  // just stores the state.
  if (was == is) return;
  if (is) {
    queue.finished.insert(row.serial);
    // Its task holds its own references; a retry starts with new ones.
    row.signals.reset();
  } else {
    queue.finished.erase(row.serial);
  }
}

TransferStateChanged state_changed_event(const TransferRow& row, std::optional<CoreError> error) {
  // Everything but the error is read from the row. A move outcome or verification must therefore
  // be stored before `set_transfer_state` for its event to show it.
  return {row_id(row), row.state, std::move(error), row.failed_at, row.move_refusal, row.verification};
}

void set_transfer_state(TransferQueue& queue, std::string_view transfer_id, TransferState state,
                        std::optional<CoreError> error) {
  {
    std::lock_guard lock(queue.mutex);
    TransferRow* row = find_transfer_row(queue, transfer_id);
    if (!row) return;
    // Stored before the event is built, which reads the new state from the row.
    store_transfer_state(queue, *row, state);
    if (error)
      row_extras(*row).error = error;
    else if (row->extras)
      row->extras->error.reset();
    // Progress may have stopped short of the end, so a completed row is set to its full size; with
    // an unknown total `bytes_done` is left alone.
    if (state == TransferState::Completed && row->bytes_total) row->bytes_done = *row->bytes_total;
    post_transfer_event(queue, state_changed_event(*row, std::move(error)));
  }
  deliver_transfer_events(queue);
}

void post_transfer_event(TransferQueue& queue, TransferEvent event) {
  // With nobody listening the event is dropped for good; a later subscriber learns the change from
  // its snapshot.
  if (!queue.listeners || queue.listeners->empty()) return;
  queue.outbox.push_back(PendingTransferEvent{std::move(event), queue.listeners});
}

void deliver_transfer_events(TransferQueue& queue) {
  std::unique_lock lock(queue.mutex);
  // The thread already delivering takes these too, after what it holds: two threads sending
  // at once could hand a listener a change before the one it follows.
  if (queue.delivering) return;
  queue.delivering = true;
  std::vector<PendingTransferEvent> batch;
  while (!queue.outbox.empty()) {
    // `batch` is empty here, so the outbox is left empty for events posted while the lock is free.
    // A listener that changes a transfer from its call does not start a nested delivery: that one
    // returns at once and this loop sends the event in its next round.
    batch.swap(queue.outbox);
    lock.unlock();
    std::vector<const std::function<bool(TransferEvent)>*> dead;
    for (auto& next : batch) {
      const auto& listeners = *next.listeners;
      // A listener that refuses is still offered the rest of this batch; it is removed afterwards.
      for (std::size_t i = 0; i < listeners.size(); ++i) {
        const auto& listener = listeners[i];
        // Each gets its own copy; the last takes the queued one.
        const bool took = i + 1 == listeners.size() ? (*listener)(std::move(next.event)) : (*listener)(next.event);
        if (!took && std::find(dead.begin(), dead.end(), listener.get()) == dead.end()) dead.push_back(listener.get());
      }
    }
    batch.clear();
    lock.lock();
    if (queue.outbox.empty()) queue.outbox.swap(batch);
    // A channel that refused once is gone for good (a reloaded page); every later event would
    // be written for nobody.
    if (!dead.empty() && queue.listeners) {
      // Starts from the current set, not the batch's, so that listeners who subscribed during the
      // delivery stay. Events already in the outbox hold the older set and may still reach a
      // dropped listener.
      auto kept = std::make_shared<std::vector<TransferListener>>(*queue.listeners);
      std::erase_if(
          *kept, [&](const TransferListener& l) { return std::find(dead.begin(), dead.end(), l.get()) != dead.end(); });
      queue.listeners = std::move(kept);
    }
  }
  // Cleared in the same hold that found the outbox empty. Whoever posts next sees false and
  // delivers the event itself, so none is left stranded.
  queue.delivering = false;
}

void broadcast_transfer_event(TransferQueue& queue, TransferEvent event) {
  {
    std::lock_guard lock(queue.mutex);
    post_transfer_event(queue, std::move(event));
  }
  deliver_transfer_events(queue);
}

void set_bytes_total(TransferQueue& queue, std::string_view transfer_id, std::uint64_t bytes) {
  with_row(queue, transfer_id, [&](TransferRow& row) { row.bytes_total = bytes; });
}

void set_bytes_done(TransferQueue& queue, std::string_view transfer_id, std::uint64_t bytes) {
  with_row(queue, transfer_id, [&](TransferRow& row) { row.bytes_done = bytes; });
}

void set_move_outcome(TransferQueue& queue, std::string_view transfer_id, std::optional<MoveStage> failed_at,
                      std::optional<MoveRefusal> refusal) {
  with_row(queue, transfer_id, [&](TransferRow& row) {
    row.failed_at = failed_at;
    row.move_refusal = refusal;
  });
}

void set_transfer_verification(TransferQueue& queue, std::string_view transfer_id, TransferVerification verification) {
  with_row(queue, transfer_id, [&](TransferRow& row) { row.verification = std::move(verification); });
}

void set_move_source_etag(TransferQueue& queue, std::string_view transfer_id, std::optional<std::string> etag) {
  with_row(queue, transfer_id, [&](TransferRow& row) {
    // Extras are created only to hold a value; clearing an etag on a row without extras allocates
    // nothing.
    if (etag)
      row_extras(row).move_source_etag = std::move(etag);
    else if (row.extras)
      row.extras->move_source_etag.reset();
  });
}

std::optional<std::string> move_source_etag(TransferQueue& queue, std::string_view transfer_id) {
  std::optional<std::string> etag;
  with_row(queue, transfer_id, [&](TransferRow& row) {
    // An unknown id and a row without an etag both answer none.
    if (row.extras) etag = row.extras->move_source_etag;
  });
  return etag;
}

std::optional<TransferView> transfer_view(TransferQueue& queue, std::string_view transfer_id) {
  std::optional<TransferView> view;
  with_row(queue, transfer_id, [&](TransferRow& row) { view = row_view(row); });
  return view;
}

void claim_endpoint(TransferQueue& queue, TransferRow& row) {
  // Claims are numbered by their own counter, not by serial, so a row that claims again later goes
  // behind the earlier claimants.
  row.claimed_at = queue.next_claim++;
  queue.claims.emplace(RowEndpoint(row).hash(), row.serial);
}

void release_endpoint(TransferQueue& queue, const TransferRow& row) {
  // The hash is computed from the row as it is now, so a row must be released before its endpoint
  // changes. Otherwise its old claim is not found and stays.
  auto [first, last] = queue.claims.equal_range(RowEndpoint(row).hash());
  for (auto it = first; it != last; ++it)
    if (it->second == row.serial) {
      queue.claims.erase(it);
      return;
    }
}

namespace {

// Lock held by the caller: calls `f` with each row that claims `key`.
template <class F>
void for_each_claimant(TransferQueue& queue, std::string_view key, F&& f) {
  auto [first, last] = queue.claims.equal_range(endpoint_hash(key));
  for (auto it = first; it != last; ++it) {
    TransferRow& row = queue.rows.find(it->second)->second;
    if (RowEndpoint(row) == key) f(row);
  }
}

}  // namespace

std::size_t endpoint_claims(TransferQueue& queue, std::string_view key) {
  std::lock_guard lock(queue.mutex);
  // Finished rows count too, until they are removed from the table.
  std::size_t count = 0;
  for_each_claimant(queue, key, [&](const TransferRow&) { ++count; });
  return count;
}

bool endpoint_taken(TransferQueue& queue, std::string_view key, std::string_view transfer_id) {
  std::lock_guard lock(queue.mutex);
  const TransferRow* me = find_transfer_row(queue, transfer_id);
  std::optional<std::uint64_t> mine;
  // With unfinished claimants A at 3 and B at 5, the key is taken for B but not for A. Once A
  // finishes, it is free for B as well. Without a claim of its own on the key, `mine` stays empty
  // and any other unfinished claimant counts.
  if (me && RowEndpoint(*me) == key) mine = me->claimed_at;
  bool taken = false;
  for_each_claimant(queue, key, [&](const TransferRow& row) {
    if (&row != me && !is_finished(row.state) && (!mine || row.claimed_at < *mine)) taken = true;
  });
  return taken;
}

std::vector<TransferView> subscribe_transfers(TransferQueue& queue, TransferListener listener) {
  std::lock_guard lock(queue.mutex);
  // A new vector, because queued events may still share the old one.
  auto listeners = queue.listeners ? std::make_shared<std::vector<TransferListener>>(*queue.listeners)
                                   : std::make_shared<std::vector<TransferListener>>();
  listeners->push_back(std::move(listener));
  queue.listeners = std::move(listeners);
  std::vector<TransferView> views;
  views.reserve(queue.rows.size());
  // Read in the hold that registered the listener, so a change announced by an event is either in
  // this snapshot or sent afterwards, without a gap or a repeat.
  for (const auto& [serial, row] : queue.rows) views.push_back(row_view(row));
  return views;
}

}  // namespace qv::transfer
