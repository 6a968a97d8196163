/*
 * Keeps the rows of all queued transfers, the endpoints they claim and the events their changes
 * cause, all under the queue's one mutex. A change and its event are recorded in the same locked
 * section; deliver_transfer_events then sends the event with the mutex released. Functions that
 * take the lock themselves must not be called with it held, while the helpers that don't, such as
 * claim_endpoint, post_transfer_event and store_transfer_state, rely on the caller holding it.
 */
#include "core/transfer/transfer_queue.h"

#include <algorithm>
#include <unordered_set>

#include "core/clock/clock.h"
#include "core/transfer/grants.h"
#include "core/transfer/transfer_context.h"

namespace qv::transfer {
namespace {

// The atomic counter keeps ids apart within one millisecond, and the time keeps them apart between
// runs, as the counter starts again at 0.
std::string make_transfer_id(TransferContext& context) {
  const std::uint64_t counter = context.transfer_counter.fetch_add(1);
  return "trf-" + std::to_string(unix_now_ms()) + "-" + std::to_string(counter);
}

// Moves the strings out of t but only reads t.target, which insert_transfer still needs for the
// endpoint key and the entry. Copies and moves leave local_path empty.
TransferView build_view(std::string id, NewTransfer& t) {
  TransferView view;
  view.transfer_id = std::move(id);
  view.direction = t.direction;
  view.account_context_id = std::move(t.account_context_id);
  view.bucket = std::move(t.bucket);
  view.key = std::move(t.key);
  if (const auto* copy = std::get_if<CopyOrMoveTarget>(&t.target)) {
    view.destination = copy->destination;
    view.route = copy->route;
  } else {
    view.local_path = path_text(t.local_path);
  }
  view.remapped_local_name = std::move(t.remapped_local_name);
  view.bytes_total = t.size;
  view.created_at = unix_now_ms();
  return view;
}

// Runs f under the lock, so f must not call anything that locks the queue. An unknown id is
// ignored.
template <class F>
void with_entry(TransferQueue& queue, std::string_view id, F&& f) {
  std::lock_guard lock(queue.mutex);
  auto it = queue.entries.find(id);
  if (it != queue.entries.end()) f(it->second);
}

}  // namespace

TransferView insert_transfer(TransferContext& context, NewTransfer transfer) {
  TransferQueue& queue = *context.queue;
  std::string id = make_transfer_id(context);
  TransferView view = build_view(id, transfer);
  {
    std::lock_guard lock(queue.mutex);
    std::vector<std::string> removed;
    // With the default threshold, the insert that finds 200000 rows drops every finished one
    // first. If none is finished, the queue grows past the threshold.
    if (queue.entries.size() >= context.finished_threshold && queue.finished > 0)
      removed = take_finished_transfers(queue);
    // Must come before transfer.target is moved into the entry, as the key is built from it.
    claim_endpoint(queue, endpoint_key(view, transfer.target), id);
    queue.order.push_back(id);
    TransferEntry entry;
    entry.view = view;
    entry.target = std::move(transfer.target);
    entry.control = std::make_shared<TransferControl>();
    entry.decision_notify = std::make_shared<async::Notify>();
    entry.on_conflict = transfer.on_conflict;
    entry.overwrite_confirmed = transfer.overwrite_confirmed;
    queue.entries.emplace(id, std::move(entry));
    // Removals are posted before the addition, so a listener drops the old rows first.
    for (auto& gone : removed) post_transfer_event(queue, TransferRemoved{std::move(gone)});
    post_transfer_event(queue, TransferAdded{view});
  }
  deliver_transfer_events(queue);
  return view;
}

// The caller holds the lock and must announce the returned ids, since no event is posted here. The
// claim is released before the erase because its key is built from the entry.
std::vector<std::string> take_finished_transfers(TransferQueue& queue) {
  std::vector<std::string> ids;
  if (queue.finished == 0) return ids;
  for (auto it = queue.entries.begin(); it != queue.entries.end();) {
    if (is_finished(it->second.view.state)) {
      release_endpoint(queue, endpoint_key(it->second.view, it->second.target), it->first);
      ids.push_back(it->first);
      it = queue.entries.erase(it);
    } else {
      ++it;
    }
  }
  queue.finished -= ids.size();
  if (!ids.empty())
    std::erase_if(queue.order, [&](const std::string& id) { return !queue.entries.contains(id); });
  return ids;
}

// Keeps queue.finished equal to the number of finished rows, so states must be changed through
// here. Failed to Queued subtracts one, Queued to Failed adds one, and Completed to Failed changes
// nothing.
void store_transfer_state(TransferQueue& queue, TransferView& view, TransferState state) {
  const bool was = is_finished(view.state);
  const bool is = is_finished(state);
  view.state = state;
  if (was != is) is ? ++queue.finished : --queue.finished;
}

TransferStateChanged state_changed_event(const TransferView& view, std::optional<CoreError> error) {
  return {view.transfer_id, view.state, std::move(error), view.failed_at, view.move_refusal, view.verification};
}

// Passing no error clears an earlier one, and an unknown id posts nothing. The event copies
// failed_at, move_refusal and verification from the view, so set those first: their setters post
// no event of their own. The endpoint claim stays, but endpoint_taken ignores finished rows.
void set_transfer_state(TransferQueue& queue, std::string_view transfer_id, TransferState state,
                        std::optional<CoreError> error) {
  {
    std::lock_guard lock(queue.mutex);
    auto it = queue.entries.find(transfer_id);
    if (it == queue.entries.end()) return;
    TransferView& view = it->second.view;
    store_transfer_state(queue, view, state);
    view.error = error;
    if (state == TransferState::Completed && view.bytes_total) view.bytes_done = *view.bytes_total;
    post_transfer_event(queue, state_changed_event(view, std::move(error)));
  }
  deliver_transfer_events(queue);
}

// Each event carries the listeners of the moment it was posted, so a later subscriber never gets a
// change its first snapshot already shows.
void post_transfer_event(TransferQueue& queue, TransferEvent event) {
  if (queue.listeners.empty()) return;
  queue.outbox.push_back(PendingTransferEvent{std::move(event), queue.listeners});
}

void deliver_transfer_events(TransferQueue& queue) {
  std::unique_lock lock(queue.mutex);
  // The thread already delivering takes these too, after what it holds: two threads sending
  // at once could hand a listener a change before the one it follows.
  if (queue.delivering) return;
  queue.delivering = true;
  while (!queue.outbox.empty()) {
    PendingTransferEvent next = std::move(queue.outbox.front());
    queue.outbox.pop_front();
    // Unlocked, a listener may change the queue itself: the nested delivery returns at once and
    // this loop sends the new event afterwards.
    lock.unlock();
    // The raw pointers stay valid because next holds the listeners until the end of this pass.
    std::vector<const std::function<bool(TransferEvent)>*> dead;
    for (const auto& listener : next.listeners)
      if (!(*listener)(next.event)) dead.push_back(listener.get());
    lock.lock();
    // A channel that refused once is gone for good (a reloaded page); every later event would
    // be written for nobody.
    if (!dead.empty())
      std::erase_if(queue.listeners, [&](const TransferListener& l) {
        return std::find(dead.begin(), dead.end(), l.get()) != dead.end();
      });
  }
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
  with_entry(queue, transfer_id, [&](TransferEntry& e) { e.view.bytes_total = bytes; });
}

void set_bytes_done(TransferQueue& queue, std::string_view transfer_id, std::uint64_t bytes) {
  with_entry(queue, transfer_id, [&](TransferEntry& e) { e.view.bytes_done = bytes; });
}

// Replaces both values, so passing nullopt clears what an earlier attempt left.
void set_move_outcome(TransferQueue& queue, std::string_view transfer_id, std::optional<MoveStage> failed_at,
                      std::optional<MoveRefusal> refusal) {
  with_entry(queue, transfer_id, [&](TransferEntry& e) {
    e.view.failed_at = failed_at;
    e.view.move_refusal = refusal;
  });
}

void set_transfer_verification(TransferQueue& queue, std::string_view transfer_id,
                               TransferVerification verification) {
  with_entry(queue, transfer_id, [&](TransferEntry& e) { e.view.verification = std::move(verification); });
}

void set_move_source_etag(TransferQueue& queue, std::string_view transfer_id, std::optional<std::string> etag) {
  with_entry(queue, transfer_id, [&](TransferEntry& e) { e.move_source_etag = std::move(etag); });
}

// Gives nullopt both for an unknown row and for one without a recorded ETag.
std::optional<std::string> move_source_etag(TransferQueue& queue, std::string_view transfer_id) {
  std::optional<std::string> etag;
  with_entry(queue, transfer_id, [&](TransferEntry& e) { etag = e.move_source_etag; });
  return etag;
}

std::optional<TransferView> transfer_view(TransferQueue& queue, std::string_view transfer_id) {
  std::optional<TransferView> view;
  with_entry(queue, transfer_id, [&](TransferEntry& e) { view = e.view; });
  return view;
}

// Names what the transfer writes to, not what it reads. An upload to account a, bucket b, key
// c/d.txt and a copy to that same object both give "s3:a/b/c/d.txt"; the prefix keeps local files
// apart from objects. Claim and release must see the same key, so a target must not change while
// it is claimed under the old one.
std::string endpoint_key(const TransferView& view, const TransferTarget& target) {
  if (const auto* download = std::get_if<DownloadTarget>(&target)) return "fs:" + path_text(download->file);
  if (const auto* copy = std::get_if<CopyOrMoveTarget>(&target))
    return "s3:" + copy->destination.account_context_id + "/" + copy->destination.bucket + "/" +
           copy->destination.key;
  return "s3:" + view.account_context_id + "/" + view.bucket + "/" + view.key;
}

void claim_endpoint(TransferQueue& queue, const std::string& key, const std::string& transfer_id) {
  queue.claims[key].push_back(transfer_id);
}

// Does nothing for an unknown key or id, and drops the list once its last claim is gone.
void release_endpoint(TransferQueue& queue, const std::string& key, const std::string& transfer_id) {
  auto it = queue.claims.find(key);
  if (it == queue.claims.end()) return;
  auto& ids = it->second;
  if (auto found = std::find(ids.begin(), ids.end(), transfer_id); found != ids.end()) ids.erase(found);
  if (ids.empty()) queue.claims.erase(it);
}

// The earliest unfinished claim wins. With claims A, B and both unfinished, A meets its own id
// first and gets false, while B meets A and gets true; once A finishes, B gets false too.
bool endpoint_taken(TransferQueue& queue, const std::string& key, std::string_view transfer_id) {
  std::lock_guard lock(queue.mutex);
  auto it = queue.claims.find(key);
  if (it == queue.claims.end()) return false;
  for (const std::string& id : it->second) {
    if (id == transfer_id) return false;
    auto entry = queue.entries.find(id);
    if (entry != queue.entries.end() && !is_finished(entry->second.view.state)) return true;
  }
  return false;
}

// Adding the listener and copying the rows under one lock leaves no gap in which a change could be
// missed. Another thread may call the listener before the caller has the returned views, which
// come in insertion order.
std::vector<TransferView> subscribe_transfers(TransferQueue& queue, TransferListener listener) {
  std::lock_guard lock(queue.mutex);
  queue.listeners.push_back(std::move(listener));
  std::vector<TransferView> views;
  views.reserve(queue.order.size());
  for (const auto& id : queue.order) {
    auto it = queue.entries.find(id);
    if (it != queue.entries.end()) views.push_back(it->second.view);
  }
  return views;
}

}  // namespace qv::transfer
