// The transfer table and its listeners: every transfer queued in this run of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/transfer/control/progress_state.h"
#include "core/transfer/queue/shared_text.h"
#include "core/transfer/queue/transfer_events.h"
#include "core/transfer/queue/transfer_row.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::transfer {

struct TransferContext;

// The listeners of one moment; replaced, never changed, so an event shares the set it was
// announced to instead of copying it.
using TransferListeners = std::shared_ptr<const std::vector<TransferListener>>;

// An announced event and the listeners of the moment of the change it announces.
struct PendingTransferEvent {
  TransferEvent event;
  TransferListeners listeners;
};

// A run in its engine, which the queue's progress reporter ticks.
struct TickedRun {
  std::string transfer_id;
  std::shared_ptr<ProgressState> progress;
};

// Every member is read and written only under `mutex`, which is never held across a wait.
struct TransferQueue {
  mutable std::mutex mutex;
  // Before the rows, which hand their texts back to it when they go.
  TextPool texts;
  // By serial, which is taken under the lock: the order of insertion.
  std::map<std::uint64_t, TransferRow> rows;
  // Serials of the finished rows, oldest first: a trim takes these without walking `rows`.
  std::set<std::uint64_t> finished;
  // Each destination's claimants, by the hash of the endpoint text; rows whose endpoint only
  // shares the hash are told apart by their endpoint, and claimants by `claimed_at`.
  std::unordered_multimap<std::uint64_t, std::uint64_t> claims;
  std::uint64_t next_claim = 0;
  TransferListeners listeners;
  // Events not yet delivered, in the order of their changes; one thread at a time delivers.
  // A vector the deliverer swaps out whole and hands back empty, so its room is kept.
  std::vector<PendingTransferEvent> outbox;
  bool delivering = false;
  // The runs the one progress reporter ticks, and whether it is running (see progress_ticks.h).
  std::vector<TickedRun> ticked;
  bool ticking = false;

  std::size_t size() const {
    std::lock_guard lock(mutex);
    return rows.size();
  }
};

// Inserts one Queued transfer, announces it with Added (after Removed for rows trimmed at the
// threshold) and returns its view. Never fails.
TransferView insert_transfer(TransferContext& context, NewTransfer transfer);

// Lock held by the caller: the row of an id, none when it is gone.
TransferRow* find_transfer_row(TransferQueue& queue, std::string_view transfer_id);
// Lock held by the caller: removes every finished row and returns their ids, oldest first.
std::vector<std::string> take_finished_transfers(TransferQueue& queue);
// Lock held by the caller: the only write of a row's state, which keeps `queue.finished` right.
void store_transfer_state(TransferQueue& queue, TransferRow& row, TransferState state);

// The one way a state changes; sends StateChanged. Unknown ids change and send nothing.
void set_transfer_state(TransferQueue& queue, std::string_view transfer_id, TransferState state,
                        std::optional<CoreError> error);
TransferStateChanged state_changed_event(const TransferRow& row, std::optional<CoreError> error);

// Lock held by the caller, in the critical section of the change the event announces: queues
// it for the listeners of this moment.
void post_transfer_event(TransferQueue& queue, TransferEvent event);
// Lock not held: delivers the queued events in order, each listener its own copy, outside the
// lock; a listener that refuses is dropped. While another thread delivers, returns at once and
// leaves these to it, so two changes never reach a listener in the other order.
void deliver_transfer_events(TransferQueue& queue);
// Posts under the lock, then delivers.
void broadcast_transfer_event(TransferQueue& queue, TransferEvent event);

void set_bytes_total(TransferQueue& queue, std::string_view transfer_id, std::uint64_t bytes);
void set_bytes_done(TransferQueue& queue, std::string_view transfer_id, std::uint64_t bytes);
void set_move_outcome(TransferQueue& queue, std::string_view transfer_id, std::optional<MoveStage> failed_at,
                      std::optional<MoveRefusal> refusal);
void set_transfer_verification(TransferQueue& queue, std::string_view transfer_id, TransferVerification verification);
void set_move_source_etag(TransferQueue& queue, std::string_view transfer_id, std::optional<std::string> etag);
std::optional<std::string> move_source_etag(TransferQueue& queue, std::string_view transfer_id);
// A copy of the row's view, none when it is gone.
std::optional<TransferView> transfer_view(TransferQueue& queue, std::string_view transfer_id);

// Destination claims: "s3:<account>/<bucket>/<key>" or "fs:<path>" (see row_endpoint). Lock held
// by the caller for claim and release.
void claim_endpoint(TransferQueue& queue, TransferRow& row);
void release_endpoint(TransferQueue& queue, const TransferRow& row);
// Takes the lock: the rows that claim the key.
std::size_t endpoint_claims(TransferQueue& queue, std::string_view key);
// Takes the lock: a row that has not finished claimed the key before `transfer_id` did (or at
// all, when `transfer_id` holds no claim on it). The first unfinished claimant writes; the
// others meet their conflict policy.
bool endpoint_taken(TransferQueue& queue, std::string_view key, std::string_view transfer_id);

// Registers the listener and reads the snapshot in one hold of the lock.
std::vector<TransferView> subscribe_transfers(TransferQueue& queue, TransferListener listener);

}  // namespace qv::transfer
