// The transfer table and its listeners: every transfer queued in this run of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/async/notify.h"
#include "core/transfer/transfer_control.h"
#include "core/transfer/transfer_events.h"
#include "core/transfer/transfer_view.h"

namespace qv::transfer {

struct TransferContext;

struct TransferEntry {
  TransferView view;
  TransferTarget target;
  std::shared_ptr<TransferControl> control;
  std::shared_ptr<async::Notify> decision_notify;
  ConflictPolicy on_conflict = ConflictPolicy::Ask;
  bool overwrite_confirmed = false;
  std::optional<ConflictDecision> decision;
  std::optional<std::string> move_source_etag;
};

// An announced event and the listeners of the moment of the change it announces.
struct PendingTransferEvent {
  TransferEvent event;
  std::vector<TransferListener> listeners;
};

// Every member is read and written only under `mutex`, which is never held across a wait.
struct TransferQueue {
  mutable std::mutex mutex;
  std::vector<std::string> order;
  std::vector<TransferListener> listeners;
  // Events not yet delivered, in the order of their changes; one thread at a time delivers.
  std::deque<PendingTransferEvent> outbox;
  bool delivering = false;
  // Each destination's claimants, in the order they claimed it.
  std::unordered_map<std::string, std::vector<std::string>> claims;
  std::map<std::string, TransferEntry, std::less<>> entries;
  // Rows of `entries` in a finished state: an insert at the threshold trims only when one
  // exists, instead of walking the whole table to find none.
  std::size_t finished = 0;

  std::size_t size() const {
    std::lock_guard lock(mutex);
    return entries.size();
  }
};

// What an enqueue command hands to insert_transfer for one object.
struct NewTransfer {
  TransferDirection direction = TransferDirection::Upload;
  std::string account_context_id;
  std::string bucket;
  std::string key;
  std::filesystem::path local_path;  // empty for copies and moves
  std::optional<std::string> remapped_local_name;
  TransferTarget target;
  std::uint64_t size = 0;
  ConflictPolicy on_conflict = ConflictPolicy::Ask;
  bool overwrite_confirmed = false;
};

// Inserts one Queued transfer, announces it with Added (after Removed for rows trimmed at the
// threshold) and returns its view. Never fails.
TransferView insert_transfer(TransferContext& context, NewTransfer transfer);

// Lock held by the caller: removes every finished row and returns their ids in id order.
std::vector<std::string> take_finished_transfers(TransferQueue& queue);
// Lock held by the caller: the only write of a row's state, which keeps `queue.finished` right.
void store_transfer_state(TransferQueue& queue, TransferView& view, TransferState state);

// The one way a state changes; sends StateChanged. Unknown ids change and send nothing.
void set_transfer_state(TransferQueue& queue, std::string_view transfer_id, TransferState state,
                        std::optional<CoreError> error);
TransferStateChanged state_changed_event(const TransferView& view, std::optional<CoreError> error);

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
void set_transfer_verification(TransferQueue& queue, std::string_view transfer_id,
                               TransferVerification verification);
void set_move_source_etag(TransferQueue& queue, std::string_view transfer_id, std::optional<std::string> etag);
std::optional<std::string> move_source_etag(TransferQueue& queue, std::string_view transfer_id);
// A copy of the row's view, none when it is gone.
std::optional<TransferView> transfer_view(TransferQueue& queue, std::string_view transfer_id);

// Destination claims: "s3:<account>/<bucket>/<key>" or "fs:<path>".
std::string endpoint_key(const TransferView& view, const TransferTarget& target);
// Lock held by the caller.
void claim_endpoint(TransferQueue& queue, const std::string& key, const std::string& transfer_id);
void release_endpoint(TransferQueue& queue, const std::string& key, const std::string& transfer_id);
// Takes the lock: a row that has not finished claimed the key before `transfer_id` did (or at
// all, when `transfer_id` holds no claim on it). The first unfinished claimant writes; the
// others meet their conflict policy.
bool endpoint_taken(TransferQueue& queue, const std::string& key, std::string_view transfer_id);

// Registers the listener and reads the snapshot in one hold of the lock.
std::vector<TransferView> subscribe_transfers(TransferQueue& queue, TransferListener listener);

}  // namespace qv::transfer
