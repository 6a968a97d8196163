#include "core/transfer/queue/retry_wait_state.h"

#include <cstdint>
#include <mutex>

#include "core/transfer/queue/transfer_queue.h"

namespace qv::transfer {

std::function<void(const CoreError*)> row_retry_wait_observer(std::weak_ptr<TransferQueue> queue_ref,
                                                              std::string transfer_id) {
  // Requests of one run waiting at once, guarded by the queue's mutex.
  auto waiting = std::make_shared<std::uint32_t>(0);
  return [queue_ref = std::move(queue_ref), id = std::move(transfer_id), waiting](const CoreError* reason) {
    const std::shared_ptr<TransferQueue> queue = queue_ref.lock();
    if (!queue) return;
    {
      std::lock_guard lock(queue->mutex);
      TransferRow* row = find_transfer_row(*queue, id);
      if (reason) {
        ++*waiting;
        // Only a running row: a pause or a cancel shown meanwhile stays as it is.
        if (!row || row->state != TransferState::Running) return;
        store_transfer_state(*queue, *row, TransferState::Retrying);
        row_extras(*row).error = *reason;
        post_transfer_event(*queue, state_changed_event(*row, *reason));
      } else {
        if (*waiting > 0) --*waiting;
        if (*waiting > 0 || !row || row->state != TransferState::Retrying) return;
        store_transfer_state(*queue, *row, TransferState::Running);
        if (row->extras) row->extras->error.reset();
        post_transfer_event(*queue, state_changed_event(*row, std::nullopt));
      }
    }
    deliver_transfer_events(*queue);
  };
}

}  // namespace qv::transfer
